// A host built against the installed package: it starts the runtime with the host kit, makes a
// value, prints its tree and checks what it got. Exit status 0 when everything is as expected.
#include "imobj/imobj.h"
#include "imobj_hostkit/hostkit.h"

#include <cstdio>
#include <string>

int main() {
    std::string tree;
    {
        CCoreInit runtime;
        if (ImKit_Install() < 5) {
            std::fprintf(stderr, "consumer: the host kit did not install\n");
            return 1;
        }
        CImObj greeting("hello\tworld");
        tree = ImKit_TreeText(greeting);
        ImKit_Uninstall();
    }
    std::printf("%s", tree.c_str());
    if (tree != "\"hello\\tworld\"\n") {
        std::fprintf(stderr, "consumer: unexpected tree\n");
        return 1;
    }
    std::printf("consumer: ok\n");
    return 0;
}
