// A list built from the standard library's own types: the items come from a vector and the
// title from a string, each holding a block of the free store that the library obtained
// for the program, beside the list's nodes.
#include <iostream>
#include <string>
#include <vector>

#include "reverse_list/linked_list.h"

int main() {
    const std::vector<std::int32_t> items{10, 20, 30};
    const std::string title = "A list built from a vector:";
    Linked_list list;
    for (const std::int32_t item : items) {
        list.add_to_head(item);
    }
    std::cout << title << '\n';
    list.display();
    return 0;
}
