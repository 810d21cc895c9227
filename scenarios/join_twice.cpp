// The same join made twice: the second walk meets the first node of the second list, which
// the first join put behind the first list, so the second join is refused and nothing
// changes.

#include "concat_lists/linked_list.h"

int main() {
    LinkedList first_list;
    first_list.add_to_front(1);

    LinkedList second_list;
    second_list.add_to_front(2);

    Concatenate_linked_lists(first_list, second_list);
    Concatenate_linked_lists(first_list, second_list);
    first_list.display();
    return 0;
}
