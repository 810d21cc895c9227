// Exercise: join two lists by relinking (concat_lists).
//
// Join the chain of `second_list` onto the end of `first_list`. When `first_list` is empty,
// its `front` becomes `second_list`'s; otherwise its last node is linked to `second_list`'s
// first node, and the join writes "Concatenated.\n". No node is made, copied or released:
// afterwards both lists reach the nodes of `second_list`. A join that would close the chain
// into a ring (the same list handed twice, or the same join made twice) changes nothing and
// writes nothing. `LinkedList` and `Node` are in concat_lists/linked_list.h and
// common/node.h.
//
// Write the body below (your own includes and helpers may go above it), then check it:
//     cmake --workflow --preset exercises

#include "concat_lists/linked_list.h"

void Concatenate_linked_lists(LinkedList& first_list, LinkedList& second_list) {
    // Your code here.
}
