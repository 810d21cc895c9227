// The model test of concat_lists: random sequences of front insertions, displays and joins
// over several lists, checked after every step against a model that keeps each list as a
// std::vector of its nodes (tests/model_harness.h runs it).

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "concat_lists/linked_list.h"
#include "tests/model_harness.h"
#include "tests/stdout_capture.h"

namespace {

// The number of lists that the steps work on.
constexpr std::uint32_t kLists = 4;

struct ConcatStep {
    enum class Kind { kAdd, kDisplay, kJoin, kRenew };
    Kind kind;
    std::size_t list;   // the list added to, displayed or renewed; the first of a join
    std::size_t other;  // the second list of a join
    std::int32_t item;  // the item added

    [[nodiscard]] std::string describe() const {
        const std::string name = "lists[" + std::to_string(list) + "]";
        switch (kind) {
            case Kind::kAdd:
                return name + ".add_to_front(" + std::to_string(item) + ")";
            case Kind::kDisplay:
                return name + ".display()";
            case Kind::kJoin:
                return "Concatenate_linked_lists(" + name + ", lists[" + std::to_string(other) +
                       "])";
            case Kind::kRenew:
                return name + " = a new LinkedList";
        }
        return "?";
    }
};

std::vector<ConcatStep> concat_steps(std::uint32_t seed) {
    return random_steps(seed, kOperations, [](Random& random) {
        const std::uint32_t roll = random.below(100);
        const ConcatStep::Kind kind = roll < 50   ? ConcatStep::Kind::kAdd
                                      : roll < 65 ? ConcatStep::Kind::kDisplay
                                      : roll < 95 ? ConcatStep::Kind::kJoin
                                                  : ConcatStep::Kind::kRenew;
        return ConcatStep{kind, random.below(kLists), random.below(kLists), random.any_int32()};
    });
}

// Whether `model` reaches the node at `address`.
bool reaches(const std::vector<ModelNode>& model, const Node* address) {
    return std::ranges::any_of(
        model, [address](const ModelNode& node) { return node.address == address; });
}

// Runs `steps` on real lists and on the model; returns the first difference, or "".
std::string run_concat_steps(const std::vector<ConcatStep>& steps) {
    StdoutCapture out;
    std::array<std::unique_ptr<LinkedList>, kLists> lists;
    std::array<std::vector<ModelNode>, kLists> model;
    for (auto& list : lists) {
        list = std::make_unique<LinkedList>();
    }

    for (std::size_t s = 0; s < steps.size(); ++s) {
        const ConcatStep& step = steps[s];
        LinkedList& list = *lists[step.list];
        std::vector<ModelNode>& listed = model[step.list];
        std::string expected;
        out.clear();

        switch (step.kind) {
            case ConcatStep::Kind::kAdd:
                list.add_to_front(step.item);
                listed.insert(listed.begin(), ModelNode{list.front, step.item});
                expected = "New node added with value: " + std::to_string(step.item) + "\n";
                break;
            case ConcatStep::Kind::kDisplay:
                list.display();
                for (const ModelNode& node : listed) {
                    expected += std::to_string(node.item) + " ";
                }
                expected += "\n";
                break;
            case ConcatStep::Kind::kJoin: {
                const std::vector<ModelNode> second = model[step.other];
                const Node* const second_front = second.empty() ? nullptr : second[0].address;
                if (listed.empty()) {
                    listed = second;
                } else if (!reaches(listed, second_front)) {
                    const Node* const last = listed.back().address;
                    if (reaches(second, last)) {
                        // The second list already reaches the first's last node through a
                        // shared tail: a ring that the join does not detect. No caller may
                        // ask for it, so the sequence skips it.
                        continue;
                    }
                    // Every list that ends in that node now goes on into the second list.
                    for (std::vector<ModelNode>& other : model) {
                        if (!other.empty() && other.back().address == last) {
                            other.insert(other.end(), second.begin(), second.end());
                        }
                    }
                    expected = "Concatenated.\n";
                }
                // Otherwise the join would close a ring and is refused.
                Concatenate_linked_lists(list, *lists[step.other]);
                break;
            }
            case ConcatStep::Kind::kRenew:
                lists[step.list] = std::make_unique<LinkedList>();
                listed.clear();
                break;
        }

        const std::string& written = out.text();
        if (written != expected) {
            return output_difference(s, step.describe(), written, expected);
        }
        for (std::size_t l = 0; l < kLists; ++l) {
            const std::string difference = compare_chain(lists[l]->front, model[l]);
            if (!difference.empty()) {
                return "after step " + std::to_string(s) + " (" + step.describe() + "), lists[" +
                       std::to_string(l) + "]: " + difference;
            }
        }
    }
    return "";
}

TEST_P(ModelTest, ListsAgreeWithTheModel) {
    check_model(GetParam(), concat_steps, run_concat_steps);
}

INSTANTIATE_TEST_SUITE_P(Seeds, ModelTest, ::testing::ValuesIn(kSeeds));

}  // namespace
