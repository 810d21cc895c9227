#ifndef TESTS_ADD_ALL_H
#define TESTS_ADD_ALL_H

#include <cstdint>
#include <vector>

// Puts `items` one by one, in the order given, before the first node of `list`, so that the
// last one given ends up first: with add_to_front in concat_lists' LinkedList, with
// add_to_head in reverse_list's Linked_list, the two programs' names for that operation.
template <class List>
void add_all(List& list, const std::vector<std::int32_t>& items) {
    for (const std::int32_t item : items) {
        if constexpr (requires { list.add_to_front(item); }) {
            list.add_to_front(item);
        } else {
            list.add_to_head(item);
        }
    }
}

#endif  // TESTS_ADD_ALL_H
