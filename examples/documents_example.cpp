// The README's documents example, built and run with the examples so that it keeps working.
#include "imobj/imobj.h"
#include "imobj_hostkit/hostkit.h"

#include <cstdio>

int main() {
    CCoreInit runtime;
    ImKit_Install();
    CImObj doc = ImObj_SMap({{"name", "Ada"},  // build: nested in one expression
                             {"tags", ImObj_List({"math", "engines"})},
                             {"owner", ImObj_SMap({{"first", "Charles"}})}});
    std::printf("owner: %s\n", static_cast<const char*>(doc["owner"]["first"]));  // read
    doc["owner"]["first"] = CImObj("Augusta");  // change a nested value
    doc["born"] = CImObj(1815);                 // a missing key is stored
    CImObj copy = doc.Copy(1);                  // a deep copy shares nothing with doc
    copy["owner"]["first"] = CImObj("Ada");
    ImKit_PrintTree(doc);  // print: the tree with owner.first = "Augusta"
    ImKit_Uninstall();
    return 0;
}
