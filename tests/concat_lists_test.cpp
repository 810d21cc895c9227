// Tests of the front-inserting list and the join of concat_lists, through what they write
// to standard output and the nodes they leave behind.

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "concat_lists/linked_list.h"
#include "tests/add_all.h"
#include "tests/case_name.h"
#include "tests/int32_extremes.h"
#include "tests/stdout_capture.h"
#include "tests/two_lists_test.h"

namespace {

// Each test gets its own capture of standard output in out, so text() holds only what that test
// wrote.
class LinkedListTest : public ::testing::Test {
protected:
    StdoutCapture out;
};

TEST_F(LinkedListTest, NewListIsEmptyAndDisplaysAnEmptyLine) {
    const LinkedList list;
    EXPECT_EQ(list.front, nullptr);

    list.display();
    EXPECT_EQ(out.text(), "\n");
    // A length of 1 means the newline that ends the empty display has already been flushed.
    EXPECT_EQ(out.flushed_length(), 1U);
}

TEST_F(LinkedListTest, FirstAdditionMakesTheOnlyNode) {
    LinkedList list;
    list.add_to_front(3);

    ASSERT_NE(list.front, nullptr);
    EXPECT_EQ(list.front->item, 3);
    // A null link marks this node as the end of the chain.
    EXPECT_EQ(list.front->link, nullptr);
    EXPECT_EQ(out.display_of(list), "3 \n");
}

TEST_F(LinkedListTest, EveryAdditionWritesAndFlushesItsOwnLine) {
    struct Addition {
        std::int32_t item;
        const char* line;
    };
    // Added as 3, 2, 1 so that front insertion leaves the list reading 1 2 3.
    const Addition additions[] = {{3, "New node added with value: 3\n"},
                                  {2, "New node added with value: 2\n"},
                                  {1, "New node added with value: 1\n"}};
    LinkedList list;
    std::string expected;
    for (const Addition& addition : additions) {
        list.add_to_front(addition.item);
        expected += addition.line;
        EXPECT_EQ(out.text(), expected);
        // This equals everything written so far, because each insertion line is flushed as soon as
        // it is written rather than left in the buffer.
        EXPECT_EQ(out.flushed_length(), expected.size()) << "line of " << addition.item;
    }
    EXPECT_EQ(out.display_of(list), "1 2 3 \n");
}

TEST_F(LinkedListTest, DisplayLeavesTheListAsItWas) {
    LinkedList list;
    add_all(list, {3, 2, 1});
    const Node* const front = list.front;

    EXPECT_EQ(out.display_of(list), "1 2 3 \n");
    EXPECT_EQ(out.display_of(list), "1 2 3 \n");
    // Display walks the chain without moving front, so a second display gives the same line.
    EXPECT_EQ(list.front, front);
}

struct WrittenCase {
    const char* name;
    std::vector<std::int32_t> added;  // in the order of addition
    // insertion_lines is everything the additions write, and display_line is the single line that
    // display writes afterwards.
    std::string insertion_lines;
    std::string display_line;
};

class LinkedListWritesTest : public ::testing::TestWithParam<WrittenCase> {
protected:
    StdoutCapture out;
};

TEST_P(LinkedListWritesTest, InsertionLinesAndDisplay) {
    const WrittenCase& c = GetParam();
    LinkedList list;
    add_all(list, c.added);
    EXPECT_EQ(out.text(), c.insertion_lines);

    out.clear();
    list.display();
    EXPECT_EQ(out.text(), c.display_line);
}

// Extremes checks the minus sign and the longest numbers, with kLeast added first and so shown
// last. EqualItemsAreKeptApart checks that equal items stay separate nodes.
INSTANTIATE_TEST_SUITE_P(
    Items, LinkedListWritesTest,
    ::testing::Values(WrittenCase{"Negative", {-7}, "New node added with value: -7\n", "-7 \n"},
                      WrittenCase{"Extremes",
                                  {kLeast, kGreatest},
                                  "New node added with value: -2147483648\n"
                                  "New node added with value: 2147483647\n",
                                  "2147483647 -2147483648 \n"},
                      WrittenCase{"EqualItemsAreKeptApart",
                                  {5, 0, 5},
                                  "New node added with value: 5\n"
                                  "New node added with value: 0\n"
                                  "New node added with value: 5\n",
                                  "5 0 5 \n"}),
    CaseName());

// The join, in each shape that the two lists can have.
struct JoinCase {
    const char* name;
    std::vector<std::int32_t> first_added;
    std::vector<std::int32_t> second_added;
    // join_output is what the join alone writes, and first_after and second_after are the two
    // display lines after it.
    std::string join_output;
    std::string first_after;
    std::string second_after;
};

class ConcatenateShapesTest : public ::testing::TestWithParam<JoinCase> {
protected:
    StdoutCapture out;
};

TEST_P(ConcatenateShapesTest, JoinsWritesAndLeavesTheSecondListAlone) {
    const JoinCase& c = GetParam();
    LinkedList first_list;
    LinkedList second_list;
    add_all(first_list, c.first_added);
    add_all(second_list, c.second_added);
    // Held so the test can show that the join never moves the second list's front.
    const Node* const second_front = second_list.front;
    // Drops the insertion lines so that only the join's output is compared.
    out.clear();

    Concatenate_linked_lists(first_list, second_list);
    EXPECT_EQ(out.text(), c.join_output);
    EXPECT_EQ(out.flushed_length(), 0U) << "the join's own newline must not flush";
    EXPECT_EQ(second_list.front, second_front);

    out.clear();
    first_list.display();
    second_list.display();
    EXPECT_EQ(out.text(), c.first_after + c.second_after);
}

// An empty first list takes the second's front and writes nothing. An empty second list still gets
// "Concatenated." and leaves the first as it was. With one node in the first list, that node is
// also its last.
INSTANTIATE_TEST_SUITE_P(
    Shapes, ConcatenateShapesTest,
    ::testing::Values(
        JoinCase{
            "BothFilled", {3, 2, 1}, {6, 5, 4}, "Concatenated.\n", "1 2 3 4 5 6 \n", "4 5 6 \n"},
        JoinCase{"FirstEmpty", {}, {6, 5, 4}, "", "4 5 6 \n", "4 5 6 \n"},
        JoinCase{"SecondEmpty", {3, 2, 1}, {}, "Concatenated.\n", "1 2 3 \n", "\n"},
        JoinCase{"BothEmpty", {}, {}, "", "\n", "\n"},
        JoinCase{"FirstHasOneNode", {1}, {6, 5, 4}, "Concatenated.\n", "1 4 5 6 \n", "4 5 6 \n"}),
    CaseName());

// first_list holds 1 2 3 and second_list 4 5 6, from the shared fixture.
class ConcatenateTest : public TwoListsTest {};

TEST_F(ConcatenateTest, RelinksTheVeryNodesOfTheSecondList) {
    // The third node, 3, ends first_list.
    Node* const last_of_first = first_list.front->link->link;
    Concatenate_linked_lists(first_list, second_list);

    // The last node points at the second list's own front node, so nodes 4 5 6 are shared, not
    // copied.
    EXPECT_EQ(last_of_first->link, second_list.front);
}

TEST_F(ConcatenateTest, OntoAnEmptyListSharesTheFront) {
    LinkedList empty_list;
    Concatenate_linked_lists(empty_list, second_list);

    // The empty list takes the second's front pointer, and no line is written for it.
    EXPECT_EQ(empty_list.front, second_list.front);
    EXPECT_EQ(out.text(), "");
}

TEST_F(ConcatenateTest, LaterAdditionToTheSecondListIsNotSeenFromTheFirst) {
    Concatenate_linked_lists(first_list, second_list);
    // The new node 9 goes in front of the shared node 4. first_list reaches 4 only through the
    // link of 3, so it never sees 9.
    second_list.add_to_front(9);

    EXPECT_EQ(out.display_of(second_list), "9 4 5 6 \n");
    EXPECT_EQ(out.display_of(first_list), "1 2 3 4 5 6 \n");
}

TEST_F(ConcatenateTest, LaterJoinBehindTheSharedNodesIsSeenFromBoth) {
    Concatenate_linked_lists(first_list, second_list);
    LinkedList third_list;
    add_all(third_list, {8, 7});
    out.clear();

    // This join walks first_list to its last node, 6, which second_list shares, so 7 8 appear at
    // the end of both lists.
    Concatenate_linked_lists(first_list, third_list);
    EXPECT_EQ(out.text(), "Concatenated.\n");
    EXPECT_EQ(out.display_of(first_list), "1 2 3 4 5 6 7 8 \n");
    EXPECT_EQ(out.display_of(second_list), "4 5 6 7 8 \n");
}

// Joins that would close a chain into a ring are refused: nothing changes and nothing is
// written, and both lists still display finitely.
TEST_F(ConcatenateTest, RefusesTheSameListHandedTwice) {
    const Node* const last = first_list.front->link->link;
    // Linking 3 to the front of its own list, 1, would close the chain into a ring.
    Concatenate_linked_lists(first_list, first_list);

    // ASSERT rather than EXPECT, because after a ring the display below would never end.
    ASSERT_EQ(last->link, nullptr) << "the chain was closed into a ring";
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(out.display_of(first_list), "1 2 3 \n");
}

TEST_F(ConcatenateTest, RefusesTheSameJoinMadeTwice) {
    Concatenate_linked_lists(first_list, second_list);
    // Node 6 now ends both lists, and repeating the join would link it back to 4.
    const Node* const last = second_list.front->link->link;
    out.clear();

    Concatenate_linked_lists(first_list, second_list);
    ASSERT_EQ(last->link, nullptr) << "the chain was closed into a ring";
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(out.display_of(first_list), "1 2 3 4 5 6 \n");
    EXPECT_EQ(out.display_of(second_list), "4 5 6 \n");
}

TEST_F(ConcatenateTest, RefusesAJoinOfTheLastNodeOntoItsOwnList) {
    // The second list is a single node that already ends the first list.
    LinkedList tail;
    add_all(tail, {7});
    Concatenate_linked_lists(first_list, tail);
    out.clear();

    // A second join would link node 7, the front of tail, to itself.
    Concatenate_linked_lists(first_list, tail);
    ASSERT_EQ(tail.front->link, nullptr) << "the chain was closed into a ring";
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(out.display_of(first_list), "1 2 3 7 \n");
}

}  // namespace
