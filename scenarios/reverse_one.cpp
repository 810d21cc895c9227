// The reversal of a list of one node: the node's link is turned to null, which it already
// was, and front points to the same node as before.

#include "reverse_list/linked_list.h"

int main() {
    Linked_list list;
    list.add_to_head(7);
    list.reverse();
    list.display();
    return 0;
}
