// The join made the other way round after the program's own join: the last node of the
// second list is linked to the first node of the first list, which the second list already
// reaches, so the chain closes into a ring and the display that follows never ends.

#include "concat_lists/linked_list.h"

int main() {
    LinkedList first_list;
    first_list.add_to_front(3);
    first_list.add_to_front(2);
    first_list.add_to_front(1);

    LinkedList second_list;
    second_list.add_to_front(6);
    second_list.add_to_front(5);
    second_list.add_to_front(4);

    Concatenate_linked_lists(first_list, second_list);
    // The lists handed the other way round are what this scenario shows.
    // NOLINTNEXTLINE(readability-suspicious-call-argument)
    Concatenate_linked_lists(second_list, first_list);
    first_list.display();
    return 0;
}
