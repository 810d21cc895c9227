// A list joined onto itself: the walk to its last node meets the first node of the "second"
// list, which is its own first node, so the join is refused and nothing changes.

#include "concat_lists/linked_list.h"

int main() {
    LinkedList list;
    list.add_to_front(2);
    list.add_to_front(1);

    Concatenate_linked_lists(list, list);
    list.display();
    return 0;
}
