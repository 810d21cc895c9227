// A join onto an empty list: there is no last node to link from, so the empty list takes
// the other list's first node as its own, and nothing is written.

#include "concat_lists/linked_list.h"

int main() {
    LinkedList first_list;

    LinkedList second_list;
    second_list.add_to_front(5);
    second_list.add_to_front(4);

    Concatenate_linked_lists(first_list, second_list);
    first_list.display();
    return 0;
}
