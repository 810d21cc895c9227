// A deque that grows at its front: its elements lie in buffers of its own, and its map, an
// array of pointers to those buffers, gains a pointer for each buffer that it adds.
#include <deque>
#include <iostream>

int main() {
    std::deque<int> waiting{1, 2};
    waiting.push_front(0);
    waiting.push_back(3);
    std::cout << waiting.front() << ' ' << waiting.back() << '\n';
    return 0;
}
