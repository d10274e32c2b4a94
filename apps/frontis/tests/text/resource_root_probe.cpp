// Prints the resource directory found for wherever this program is installed.
#include <text/resourceRoot.h>

#include <iostream>

int main() {
    std::cout << resourceRoot().string() << "\n";
    return 0;
}
