// Tests of the counted list of reverse_list: its arrow form on standard output and its
// reversal in place, node for node.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "reverse_list/linked_list.h"
#include "tests/add_all.h"
#include "tests/case_name.h"
#include "tests/int32_extremes.h"
#include "tests/stdout_capture.h"

namespace {

// The nodes of the chain that starts at `front`, in chain order.
std::vector<const Node*> chain_of(const Node* front) {
    // Follows link from front until nullptr, so the chain must end in a null link.
    std::vector<const Node*> nodes;
    for (const Node* node = front; node != nullptr; node = node->link) {
        nodes.push_back(node);
    }
    return nodes;
}

// name becomes the test name through CaseName. line is the exact text display must write, newline
// included.
struct DisplayCase {
    const char* name;
    std::vector<std::int32_t> added;  // in the order of addition
    std::string line;
};

class LinkedListDisplayTest : public ::testing::TestWithParam<DisplayCase> {
protected:
    StdoutCapture out;
};

TEST_P(LinkedListDisplayTest, WritesTheArrowFormAndFlushesIt) {
    const DisplayCase& c = GetParam();
    Linked_list list;
    add_all(list, c.added);
    // Nothing is written until display runs, so out.text() afterwards holds that call's output
    // alone.
    EXPECT_EQ(out.text(), "") << "add_to_head wrote something";

    list.display();
    EXPECT_EQ(out.text(), c.line);
    // The flushed length equals the whole line, so display leaves nothing waiting in the stream
    // buffer.
    EXPECT_EQ(out.flushed_length(), c.line.size());
}

// Items added later print first. Extremes prints kGreatest, then 0, then kLeast, and an empty list
// writes only the newline.
INSTANTIATE_TEST_SUITE_P(
    Lists, LinkedListDisplayTest,
    ::testing::Values(DisplayCase{"Empty", {}, "\n"}, DisplayCase{"OneNode", {7}, "-> 7\n"},
                      DisplayCase{"ThreeNodes", {10, 20, 30}, "-> 30-> 20-> 10\n"},
                      DisplayCase{"Negative", {-5, 3}, "-> 3-> -5\n"},
                      DisplayCase{
                          "Extremes", {kLeast, 0, kGreatest}, "-> 2147483647-> 0-> -2147483648\n"}),
    CaseName());

class LinkedListTest : public ::testing::Test {
protected:
    StdoutCapture out;
};

TEST_F(LinkedListTest, NewListIsEmpty) {
    // Built const, so the test reads the fields of a list that has just been constructed and never
    // changed.
    const Linked_list list;
    EXPECT_EQ(list.front, nullptr);
    EXPECT_EQ(list.node_count, 0U);
}

TEST_F(LinkedListTest, AddToHeadCountsAndLinksEachNodeInFront) {
    Linked_list list;
    list.add_to_head(10);
    const Node* const first = list.front;
    list.add_to_head(20);

    EXPECT_EQ(list.node_count, 2U);
    EXPECT_EQ(list.front->item, 20);
    // The new node links to the old front, and the first node added ends the chain.
    EXPECT_EQ(list.front->link, first);
    EXPECT_EQ(first->link, nullptr);
}

TEST_F(LinkedListTest, DisplayTwiceWritesTheSameLineTwice) {
    Linked_list list;
    add_all(list, {10, 20, 30});

    // Calling display twice gives the same text, so displaying does not change the list.
    EXPECT_EQ(out.display_of(list), "-> 30-> 20-> 10\n");
    EXPECT_EQ(out.display_of(list), "-> 30-> 20-> 10\n");
}

TEST_F(LinkedListTest, ReverseTurnsTheLineAndASecondReverseTurnsItBack) {
    Linked_list list;
    add_all(list, {10, 20, 30});

    list.reverse();
    EXPECT_EQ(out.display_of(list), "-> 10-> 20-> 30\n");
    // Reversal keeps node_count as it was.
    EXPECT_EQ(list.node_count, 3U);
    list.reverse();
    EXPECT_EQ(out.display_of(list), "-> 30-> 20-> 10\n");
}

TEST_F(LinkedListTest, ReverseWritesNothing) {
    Linked_list list;
    add_all(list, {1, 2});
    list.reverse();
    // Reversing writes nothing to standard output.
    EXPECT_EQ(out.text(), "");
}

// Reversal of chains of several lengths, checked node for node against the chain before.
class LinkedListReverseTest : public ::testing::TestWithParam<std::size_t> {
protected:
    // Items are i*7-500, for example -500, -493, -486, so neighbouring nodes have different items.
    // At length 10000 the largest item is 69493, which fits int32. Head insertion puts the last
    // item added first in before.
    void SetUp() override {
        for (std::size_t i = 0; i < GetParam(); ++i) {
            list.add_to_head(static_cast<std::int32_t>(i * 7U) - 500);
        }
        before = chain_of(list.front);
        for (const Node* node : before) {
            items_before.push_back(node->item);
        }
    }

    StdoutCapture out;
    Linked_list list;
    std::vector<const Node*> before;
    std::vector<std::int32_t> items_before;
};

TEST_P(LinkedListReverseTest, TurnsTheLinksAndKeepsEveryNodeAndItem) {
    list.reverse();
    const std::vector<const Node*> after = chain_of(list.front);

    // The chain after reversal must hold the same node addresses in the opposite order. This shows
    // that reverse relinks nodes instead of copying items.
    const std::vector<const Node*> expected(before.rbegin(), before.rend());
    EXPECT_EQ(after, expected);
    // The former last node becomes the front. With length 0 there is no last node, and front must
    // stay null.
    EXPECT_EQ(list.front, before.empty() ? nullptr : before.back());
    // Checking each node's item against its own earlier value catches a reversal that swaps items
    // instead of links.
    for (std::size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(before[i]->item, items_before[i]) << "node " << i << " lost its item";
    }
    EXPECT_EQ(list.node_count, GetParam());
    EXPECT_EQ(out.text(), "");
}

TEST_P(LinkedListReverseTest, TwoReversalsRestoreTheChain) {
    list.reverse();
    list.reverse();
    // Two reversals give back the same nodes in the original order.
    EXPECT_EQ(chain_of(list.front), before);
    EXPECT_EQ(list.node_count, GetParam());
}

// Lengths 0, 1 and 2 cover the edge cases where there are no links or only one to turn. A length
// of 10000 covers a long chain.
INSTANTIATE_TEST_SUITE_P(Lengths, LinkedListReverseTest,
                         ::testing::Values(std::size_t{0}, std::size_t{1}, std::size_t{2},
                                           std::size_t{3}, std::size_t{10000}));

}  // namespace
