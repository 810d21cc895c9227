// The reversal of an empty list: the loop never runs, and front stays null.

#include "reverse_list/linked_list.h"

int main() {
    Linked_list list;
    list.reverse();
    list.display();
    return 0;
}
