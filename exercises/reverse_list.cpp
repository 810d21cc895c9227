// Exercise: reverse a list in place (reverse_list).
//
// Turn the chain that starts at `list.front` around, with the nodes it already has: every
// node's `link` is turned to point at the node that was before it, the node that was first
// ends the chain with a null link, and `front` points at the node that was last. No node is
// made, copied, released or moved, no item changes, `node_count` stays as it is, and nothing
// is written. An empty list stays empty. `Linked_list` and `Node` are in
// reverse_list/linked_list.h and common/node.h.
//
// Write the body below (your own includes and helpers may go above it), then check it:
//     cmake --workflow --preset exercises

#include "reverse_list/linked_list.h"

void reverse(Linked_list& list) {
    // Your code here.
}
