// A host built against the installed package: it starts the runtime with the host kit, makes a
// value, prints its tree and checks what it got. Exit status 0 when everything is as expected.
#include "imobj/imobj.h"
#include "imobj_hostkit/hostkit.h"
#ifdef IMOBJ_CONSUMER_JSON
#include "imobj_json/imjson.h"
#endif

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
#ifdef IMOBJ_CONSUMER_JSON
        CImObj doc = ImJson_ReadStr("[1,\"two\"]", nullptr, nullptr);
        tree += ImKit_TreeText(ImJson_WriteStr(doc, nullptr, nullptr));
#endif
        ImKit_Uninstall();
    }
    std::printf("%s", tree.c_str());
#ifdef IMOBJ_CONSUMER_JSON
    const char* expected = "\"hello\\tworld\"\n\"[1,\\\"two\\\"]\"\n";
#else
    const char* expected = "\"hello\\tworld\"\n";
#endif
    if (tree != expected) {
        std::fprintf(stderr, "consumer: unexpected tree\n");
        return 1;
    }
    std::printf("consumer: ok\n");
    return 0;
}
