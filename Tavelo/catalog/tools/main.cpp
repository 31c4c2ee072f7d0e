/*
 * Hands the arguments after the program name to runCatalogTool, whose result becomes the exit
 * status.
 */
#include "Tavelo/catalog/tools/CatalogImport.h"

#include <string>
#include <vector>

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    return tavelo::catalog::runCatalogTool(arguments);
}
