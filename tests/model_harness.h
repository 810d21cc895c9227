#ifndef TESTS_MODEL_HARNESS_H
#define TESTS_MODEL_HARNESS_H

// What the model-based tests of the three programs share. A model test runs a long random
// sequence of steps on the real code and on a plain model of it, side by side, and compares
// the two after every step. The seeds are fixed, so a run is repeatable; a failure names its
// seed and the shortest failing sequence found.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/node.h"

// The number of operations in one random sequence of the list models.
inline constexpr std::size_t kOperations = 2000;

// Each model test runs once for each of these seeds.
inline constexpr std::array<std::uint32_t, 3> kSeeds = {1, 2, 3};

class ModelTest : public ::testing::TestWithParam<std::uint32_t> {};

// A repeatable source of random numbers: for one seed, the same numbers on every platform.
class Random {
public:
    explicit Random(std::uint32_t seed) : engine_(seed) {}

    // A number from 0 to `bound` - 1.
    std::uint32_t below(std::uint32_t bound) {
        return next() % bound;
    }

    // Any 32-bit signed number.
    std::int32_t any_int32() {
        return static_cast<std::int32_t>(next());
    }

private:
    std::uint32_t next() {
        return static_cast<std::uint32_t>(engine_());
    }

    std::mt19937 engine_;
};

// `count` random steps for `seed`, each made in turn by `make_step` from one source of
// random numbers.
template <class MakeStep>
auto random_steps(std::uint32_t seed, std::size_t count, const MakeStep& make_step) {
    Random random(seed);
    std::vector<decltype(make_step(random))> steps;
    steps.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        steps.push_back(make_step(random));
    }
    return steps;
}

// One node as the model knows it: where the real node is, and the item it must hold.
struct ModelNode {
    const Node* address;
    std::int32_t item;
};

// Compares the chain from `front` with `model`, node for node; returns the first
// difference, or "" when there is none. Never walks further than one node past the model,
// so a chain closed into a ring is reported rather than followed forever.
inline std::string compare_chain(const Node* front, const std::vector<ModelNode>& model) {
    const Node* node = front;
    for (std::size_t i = 0; i < model.size(); ++i, node = node->link) {
        if (node != model[i].address) {
            return "node " + std::to_string(i) + " is not the one the model expects";
        }
        if (node->item != model[i].item) {
            return "node " + std::to_string(i) + " holds " + std::to_string(node->item) +
                   ", the model " + std::to_string(model[i].item);
        }
    }
    return node == nullptr ? "" : "the chain goes on past the model's last node";
}

// Says that step `index`, `step`, wrote `written` where the model expects `expected`.
inline std::string output_difference(std::size_t index, const std::string& step,
                                     const std::string& written, const std::string& expected) {
    std::ostringstream text;
    text << "step " << index << " (" << step << ") wrote \"" << written << "\", the model \""
         << expected << "\"";
    return text.str();
}

// Returns a shorter sequence of `steps` that still `fails`, found by removing runs of steps,
// halving the length of the runs each round down to single steps. `steps` must fail. A
// failure is reported with it as a case short enough to pin as a plain test.
template <class Step, class Fails>
std::vector<Step> shrink(std::vector<Step> steps, const Fails& fails) {
    for (std::size_t run = std::max<std::size_t>(steps.size() / 2, 1); run > 0; run /= 2) {
        std::size_t start = 0;
        while (start + run <= steps.size()) {
            std::vector<Step> shorter = steps;
            const auto first = shorter.begin() + static_cast<std::ptrdiff_t>(start);
            shorter.erase(first, first + static_cast<std::ptrdiff_t>(run));
            if (fails(shorter)) {
                steps = std::move(shorter);
            } else {
                start += run;
            }
        }
    }
    return steps;
}

// A failure report: the seed, what went wrong, and the whole shortest sequence, one step a
// line.
template <class Step>
std::string failure_report(std::uint32_t seed, const std::vector<Step>& steps,
                           const std::string& what) {
    std::ostringstream text;
    text << "seed " << seed << ": " << what << "\nshortest failing sequence found (" << steps.size()
         << " steps):\n";
    for (const Step& step : steps) {
        text << "  " << step.describe() << "\n";
    }
    return text.str();
}

// Runs the steps made by `generate(seed)` with `run`, which returns the first difference
// from the model, or "" when there is none; on a failure, shrinks the steps and reports the
// seed and the shortest failing sequence.
template <class Generate, class Run>
void check_model(std::uint32_t seed, const Generate& generate, const Run& run) {
    const auto steps = generate(seed);
    if (run(steps).empty()) {
        return;
    }
    const auto shortest = shrink(steps, [&run](const auto& some) { return !run(some).empty(); });
    ADD_FAILURE() << failure_report(seed, shortest, run(shortest));
}

#endif  // TESTS_MODEL_HARNESS_H
