// Which directory descriptors stay open when more are wanted than there is
// room for: the ones spared go first, the held ones never.
#include "support/temp_tree.h"
#include "sys/host/descriptors.h"
#include "sys/host/system_calls.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

namespace {

// The descriptors open in this process.
std::size_t open_descriptors()
{
    std::size_t open = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++open;
    return open;
}

// Directories 1 to `count`, each below the root.
class DescriptorsTest : public ::testing::Test {
protected:
    static constexpr DirId count = 5;

    void SetUp() override
    {
        std::vector<TreeItem> items;
        for (DirId dir = 1; dir <= count; ++dir) {
            names_.push_back("d" + std::to_string(dir));
            items.push_back(tree_dir(names_.back()));
        }
        ASSERT_EQ(tree_.build(items), "");
    }

    // Descriptors with room for `room` besides the root's.
    Descriptors make(std::size_t room)
    {
        const int root_fd = open_root_directory(tree_.root().c_str());
        EXPECT_GE(root_fd, 0);
        return Descriptors(
            root_fd, room, 1, [this](DirId dir) { return DirectoryPlace{0, names_[dir - 1].c_str(), false}; },
            [this](DirId dir, char* path, std::size_t room_left) {
                return names_[dir - 1].copy(path, room_left - 1) == names_[dir - 1].size() &&
                       (path[names_[dir - 1].size()] = '\0', true);
            });
    }

    static void open_and_let_go(Descriptors& descriptors, DirId dir)
    {
        ASSERT_GE(descriptors.hold(dir), 0) << dir;
        descriptors.release(dir);
    }

    static bool is_open(Descriptors& descriptors, DirId dir)
    {
        if (descriptors.hold_if_open(dir) < 0)
            return false;
        descriptors.release(dir);
        return true;
    }

    TempTree tree_{"filtally-descriptors"};
    std::vector<std::string> names_;
};

TEST_F(DescriptorsTest, TheDirectorySparedIsClosedBeforeTheOldest)
{
    Descriptors descriptors = make(2);
    open_and_let_go(descriptors, 1);
    open_and_let_go(descriptors, 2);
    descriptors.spare(2);
    open_and_let_go(descriptors, 3);
    EXPECT_TRUE(is_open(descriptors, 1)) << "the oldest stays while a spared one can go";
    EXPECT_FALSE(is_open(descriptors, 2));
    EXPECT_TRUE(is_open(descriptors, 3));
    // With none spared left, the clock chooses again among those open.
    open_and_let_go(descriptors, 4);
    EXPECT_EQ(is_open(descriptors, 1) + is_open(descriptors, 3), 1);
    EXPECT_TRUE(is_open(descriptors, 4));
}

TEST_F(DescriptorsTest, ASparedDirectoryStaysOpenWhileHeldAndGoesOnceLetGo)
{
    Descriptors descriptors = make(2);
    const int held_fd = descriptors.hold(1);
    ASSERT_GE(held_fd, 0);
    descriptors.spare(1);
    open_and_let_go(descriptors, 2);
    open_and_let_go(descriptors, 3);
    EXPECT_TRUE(is_open(descriptors, 1)) << "a held descriptor is never closed";
    EXPECT_EQ(descriptors.hold_if_open(1), held_fd);
    descriptors.release(1);
    descriptors.release(1);
    open_and_let_go(descriptors, 4);
    EXPECT_FALSE(is_open(descriptors, 1)) << "let go, the spared one is the first to close";
    EXPECT_TRUE(is_open(descriptors, 4));
}

TEST_F(DescriptorsTest, ADirectorySparedAsItIsLetGoIsClosedFirst)
{
    Descriptors descriptors = make(2);
    open_and_let_go(descriptors, 1);
    {
        HeldDirectory held(descriptors, 2);
        ASSERT_GE(held.fd(), 0);
        held.spare_when_let_go();
    }
    open_and_let_go(descriptors, 3);
    EXPECT_TRUE(is_open(descriptors, 1));
    EXPECT_FALSE(is_open(descriptors, 2));
    EXPECT_TRUE(is_open(descriptors, 3));
}

// A parent, opened or held to open its children below it, is let go with
// them: nothing stays held once every child is let go.
TEST(DescriptorsNested, AParentOpenedForItsChildrenIsLetGo)
{
    TempTree tree("filtally-descriptors-nested");
    ASSERT_EQ(tree.build({tree_dir("p"), tree_dir("p/a"), tree_dir("p/b"), tree_dir("p/c")}), "");
    const std::vector<std::string> names = {"p", "a", "b", "c"};
    const int root_fd = open_root_directory(tree.root().c_str());
    ASSERT_GE(root_fd, 0);
    Descriptors descriptors(
        root_fd, 2, 1, [&names](DirId dir) { return DirectoryPlace{dir == 1 ? DirId{0} : DirId{1}, names[dir - 1].c_str(), false}; },
        [](DirId, char*, std::size_t) { return false; });  // no path: each child opens below its parent
    for (int round = 0; round < 2; ++round) {
        for (DirId dir = 2; dir <= 4; ++dir) {
            ASSERT_GE(descriptors.hold(dir), 0) << dir;
            descriptors.release(dir);
        }
    }
    descriptors.close_unheld();
    for (DirId dir = 1; dir <= 4; ++dir)
        EXPECT_LT(descriptors.hold_if_open(dir), 0) << "still held: " << dir;
}

TEST_F(DescriptorsTest, ADirectoryOpenedAgainIsNotSparedByItsEarlierTurn)
{
    Descriptors descriptors = make(2);
    open_and_let_go(descriptors, 1);
    descriptors.spare(1);
    descriptors.close_unheld();
    ASSERT_FALSE(is_open(descriptors, 1));
    open_and_let_go(descriptors, 1);  // open again, and not spared now
    open_and_let_go(descriptors, 2);
    descriptors.spare(2);
    open_and_let_go(descriptors, 3);
    EXPECT_TRUE(is_open(descriptors, 1));
    EXPECT_FALSE(is_open(descriptors, 2));
    EXPECT_TRUE(is_open(descriptors, 3));
}

// Cut down to a few, those that would go first when room is needed go
// first, and a held one stays whatever the number asked for.
TEST_F(DescriptorsTest, KeptAtMostAFewTheSparedGoFirstAndTheHeldStay)
{
    Descriptors descriptors = make(count);
    for (DirId dir = 1; dir <= count; ++dir)
        open_and_let_go(descriptors, dir);
    descriptors.spare(4);
    const int held_fd = descriptors.hold(5);
    ASSERT_GE(held_fd, 0);
    descriptors.keep_at_most(3);
    EXPECT_FALSE(is_open(descriptors, 4)) << "the spared one goes first";
    EXPECT_TRUE(is_open(descriptors, 5));
    int open = 0;
    for (DirId dir = 1; dir <= count; ++dir)
        open += is_open(descriptors, dir);
    EXPECT_EQ(open, 3);
    descriptors.keep_at_most(0);
    for (DirId dir = 1; dir < count; ++dir)
        EXPECT_FALSE(is_open(descriptors, dir)) << dir;
    EXPECT_EQ(descriptors.hold_if_open(5), held_fd) << "a held descriptor is never closed";
    descriptors.release(5);
    descriptors.release(5);
    open_and_let_go(descriptors, 2);  // one closed opens again
}

// The clock's hand left on the last of the ring, and then a spared one taken
// out of it, which shrinks the ring below the hand: the next turn of the
// clock begins from the ring's start, and every descriptor is still closed
// once, none lost from the ring while open.
TEST_F(DescriptorsTest, AClockHandPastTheShrunkRingStartsAgainFromItsBeginning)
{
    const std::size_t open_before = open_descriptors();
    {
        Descriptors descriptors = make(4);
        for (DirId dir = 1; dir <= 4; ++dir)
            open_and_let_go(descriptors, dir);
        ASSERT_GE(descriptors.hold(1), 0);
        ASSERT_GE(descriptors.hold(2), 0);
        descriptors.keep_at_most(3);  // the clock passes 1 and 2, held, and closes 3: the hand rests on the last
        EXPECT_FALSE(is_open(descriptors, 3));
        descriptors.release(1);
        descriptors.release(2);
        descriptors.spare(1);
        descriptors.keep_at_most(1);  // 1, spared, goes first; then one more on the clock
        int open = 0;
        for (DirId dir = 1; dir <= count; ++dir)
            open += is_open(descriptors, dir);
        EXPECT_EQ(open, 1);
        descriptors.close_unheld();
        for (DirId dir = 1; dir <= count; ++dir)
            EXPECT_FALSE(is_open(descriptors, dir)) << "open, and closed by nobody: " << dir;
    }
    EXPECT_EQ(open_descriptors(), open_before) << "descriptors left open";
}

TEST_F(DescriptorsTest, EveryDirectoryStillOpensWhateverIsSpared)
{
    Descriptors descriptors = make(2);
    for (int round = 0; round < 3; ++round) {
        for (DirId dir = 1; dir <= count; ++dir) {
            open_and_let_go(descriptors, dir);
            if (dir % 2 == 0)
                descriptors.spare(dir);
        }
    }
    int open = 0;
    for (DirId dir = 1; dir <= count; ++dir)
        open += is_open(descriptors, dir);
    EXPECT_EQ(open, 2) << "no more stay open than the room";
}

// Threads holding, sparing and letting go of directories at once, while
// others close what nobody holds, with room for far fewer than they use:
// every descriptor held is the directory's own for as long as it is held,
// and none is left open or closed twice at the end.
TEST(DescriptorsShared, EachHeldDescriptorIsItsDirectorysWhileThreadsOpenAndCloseAtOnce)
{
    TempTree tree("filtally-descriptors-shared");
    constexpr DirId tops = 6;
    constexpr DirId below_each = 3;
    std::vector<TreeItem> items;
    std::vector<std::string> names(1), paths(1);
    std::vector<DirId> parents(1, 0);
    for (DirId top = 1; top <= tops; ++top) {
        const auto top_id = static_cast<DirId>(paths.size());
        names.push_back("t" + std::to_string(top));
        paths.push_back(names.back());
        parents.push_back(0);
        items.push_back(tree_dir(paths.back()));
        for (DirId child = 1; child <= below_each; ++child) {
            names.push_back("c" + std::to_string(child));
            paths.push_back(paths[top_id] + "/" + names.back());
            parents.push_back(top_id);
            items.push_back(tree_dir(paths.back()));
        }
    }
    ASSERT_EQ(tree.build(items), "");
    const auto count = static_cast<DirId>(paths.size() - 1);
    std::vector<ino_t> inodes(count + 1, 0);
    for (DirId dir = 1; dir <= count; ++dir) {
        struct stat st {};
        ASSERT_EQ(stat((tree.root() / paths[dir]).c_str(), &st), 0) << paths[dir];
        inodes[dir] = st.st_ino;
    }

    const std::size_t open_before = open_descriptors();
    {
        const int root_fd = open_root_directory(tree.root().c_str());
        ASSERT_GE(root_fd, 0);
        constexpr std::size_t threads = 6;
        Descriptors descriptors(
            root_fd, 3, threads, [&](DirId dir) { return DirectoryPlace{parents[dir], names[dir].c_str(), false}; },
            [&](DirId dir, char* path, std::size_t room) {
                return paths[dir].copy(path, room - 1) == paths[dir].size() && (path[paths[dir].size()] = '\0', true);
            });
        std::atomic<int> wrong{0};
        std::atomic<int> unopened{0};
        const auto holds_its_own = [&](DirId dir, int fd) {
            struct stat st {};
            if (fd < 0) {
                ++unopened;
                return;
            }
            if (fstat(fd, &st) != 0 || st.st_ino != inodes[dir])
                ++wrong;
        };
        std::vector<std::thread> running;
        for (std::size_t thread = 0; thread < threads; ++thread) {
            running.emplace_back([&, thread] {
                std::mt19937 random(static_cast<unsigned>(thread) + 1);
                std::uniform_int_distribution<DirId> pick(1, count);
                for (int round = 0; round < 3000; ++round) {
                    const DirId first = pick(random);
                    const int first_fd = descriptors.hold(first);
                    holds_its_own(first, first_fd);
                    if (round % 4 == 0) {
                        const DirId second = pick(random);
                        const int second_fd = descriptors.hold_if_open(second);
                        if (second_fd >= 0) {
                            holds_its_own(second, second_fd);
                            descriptors.release(second);
                        }
                    }
                    std::this_thread::yield();  // others open and close meanwhile
                    holds_its_own(first, first_fd);
                    if (first_fd >= 0)
                        descriptors.release(first, round % 3 == 0);
                    if (round % 500 == 250)
                        thread % 2 == 0 ? descriptors.keep_at_most(1) : descriptors.close_unheld(thread, threads);
                }
            });
        }
        for (std::thread& thread : running)
            thread.join();
        EXPECT_EQ(wrong.load(), 0) << "a held descriptor was not its directory's";
        EXPECT_EQ(unopened.load(), 0);
        descriptors.close_unheld();
        for (DirId dir = 1; dir <= count; ++dir)
            EXPECT_LT(descriptors.hold_if_open(dir), 0) << "still open, held by nobody: " << paths[dir];
    }
    EXPECT_EQ(open_descriptors(), open_before) << "descriptors left open, or closed twice";
}

}  // namespace
