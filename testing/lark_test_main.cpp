// The entry of the test binaries that run lark: their tests run in
// namespaces of their own, since lark asks whether any "heron" runs and
// must see only those its test started.

#include "testing/process_namespace.h"

int main(int argc, char** argv) { return RunTestsInOwnProcessNamespaces(argc, argv, "heron"); }
