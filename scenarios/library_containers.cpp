// The standard library's containers as a learner uses them: a map that counts words, a set
// of the words seen, a list of them in the order first read, a loop over the map that names
// each entry's key and count, a lambda that orders the counts, and an unordered map.
#include <algorithm>
#include <iostream>
#include <list>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

int main() {
    const std::vector<std::string> words{"cat", "dog", "cat"};
    std::map<std::string, int> counts;
    std::set<std::string> seen;
    std::list<std::string> first_read;
    for (const std::string& word : words) {
        ++counts[word];
        if (std::find(first_read.begin(), first_read.end(), word) == first_read.end()) {
            first_read.push_back(word);
        }
        seen.insert(word);
    }
    std::vector<int> tally;
    for (const auto& [word, count] : counts) {
        std::cout << word << ' ' << count << '\n';
        tally.push_back(count);
    }
    std::sort(tally.begin(), tally.end(), [](int left, int right) { return left > right; });
    std::unordered_map<std::string, int> lengths{{"cat", 3}, {"emu", 3}};
    std::cout << first_read.front() << ' ' << tally.front() << ' ' << lengths.size() << '\n';
    return 0;
}
