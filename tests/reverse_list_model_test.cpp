// The model test of reverse_list: random sequences of head insertions, displays and
// reversals of one list, checked after every step against a model that keeps the list as a
// std::vector of its nodes (tests/model_harness.h runs it).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "reverse_list/linked_list.h"
#include "tests/model_harness.h"
#include "tests/stdout_capture.h"

namespace {

// One step of a random run. item is drawn for every step, but only kAdd uses it.
struct ReverseStep {
    enum class Kind { kAdd, kDisplay, kReverse };
    Kind kind;
    std::int32_t item;  // the item added

    [[nodiscard]] std::string describe() const {
        switch (kind) {
            case Kind::kAdd:
                return "list.add_to_head(" + std::to_string(item) + ")";
            case Kind::kDisplay:
                return "list.display()";
            case Kind::kReverse:
                return "list.reverse()";
        }
        // Every Kind value returns inside the switch. This line only gives the function a return
        // on every path.
        return "?";
    }
};

std::vector<ReverseStep> reverse_steps(std::uint32_t seed) {
    return random_steps(seed, kOperations, [](Random& random) {
        // A roll under 60 adds, 60 to 74 displays, and 75 or above reverses. For example, a roll
        // of 72 gives a display.
        const std::uint32_t roll = random.below(100);
        const ReverseStep::Kind kind = roll < 60   ? ReverseStep::Kind::kAdd
                                       : roll < 75 ? ReverseStep::Kind::kDisplay
                                                   : ReverseStep::Kind::kReverse;
        return ReverseStep{kind, random.any_int32()};
    });
}

// Runs `steps` on a real list and on the model; returns the first difference, or "".
std::string run_reverse_steps(const std::vector<ReverseStep>& steps) {
    StdoutCapture out;
    Linked_list list;
    std::vector<ModelNode> model;

    for (std::size_t s = 0; s < steps.size(); ++s) {
        const ReverseStep& step = steps[s];
        std::string expected;
        // Output is cleared for each step, so a step's text is judged alone. expected stays empty
        // for adds and reversals, so any text they write counts as a difference.
        out.clear();

        switch (step.kind) {
            case ReverseStep::Kind::kAdd:
                list.add_to_head(step.item);
                // The model records the address of the new front node as well as its item. This
                // lets compare_chain check node identity, not just values.
                model.insert(model.begin(), ModelNode{list.front, step.item});
                break;
            case ReverseStep::Kind::kDisplay:
                list.display();
                for (const ModelNode& node : model) {
                    expected += "-> " + std::to_string(node.item);
                }
                expected += "\n";
                break;
            case ReverseStep::Kind::kReverse:
                list.reverse();
                // The model is reversed by copying its entries in the opposite order. Each entry
                // keeps its node address, so the real reversal must relink the same nodes.
                model = std::vector<ModelNode>(model.rbegin(), model.rend());
                break;
        }

        const std::string& written = out.text();
        if (written != expected) {
            return output_difference(s, step.describe(), written, expected);
        }
        std::string difference = compare_chain(list.front, model);
        // node_count is compared only when the chain already agrees, so a chain difference is
        // reported first.
        if (difference.empty() && list.node_count != model.size()) {
            difference = "node_count is " + std::to_string(list.node_count) + ", the model " +
                         std::to_string(model.size());
        }
        if (!difference.empty()) {
            return "after step " + std::to_string(s) + " (" + step.describe() + "): " + difference;
        }
    }
    return "";
}

TEST_P(ModelTest, ListAgreesWithTheModel) {
    check_model(GetParam(), reverse_steps, run_reverse_steps);
}

INSTANTIATE_TEST_SUITE_P(Seeds, ModelTest, ::testing::ValuesIn(kSeeds));

}  // namespace
