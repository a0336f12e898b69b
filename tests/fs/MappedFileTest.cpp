// The read-only view against real files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "MappedFile.h"
#include "TestDir.h"

namespace {

TEST(MappedFile, ViewHoldsTheWholeFile) {
    test::TestDir dir;
    std::string content(100000, '\0');
    for (size_t i = 0; i < content.size(); ++i) {
        content[i] = static_cast<char>(i * 7);
    }
    std::string path = dir.Write("f.bin", content);
    MappedFile view;
    ASSERT_TRUE(view.Open(path.c_str()));
    ASSERT_NE(view.Data(), nullptr);
    ASSERT_EQ(view.Size(), content.size());
    EXPECT_EQ(std::memcmp(view.Data(), content.data(), content.size()), 0);
    EXPECT_TRUE(view.Close());
    EXPECT_EQ(view.Data(), nullptr);
}

TEST(MappedFile, CloseWithNothingOpenSucceeds) {
    MappedFile view;
    test::CapturedOutput err(stderr);
    EXPECT_TRUE(view.Close());
    EXPECT_TRUE(view.Close());
    EXPECT_EQ(err.Text(), "");
}

TEST(MappedFile, NameThatCannotBeOpenedIsRefusedSilentlyAndNotCreated) {
    // A name gone since its listing, or one whose directory is missing:
    // refused like a locked file, and nothing is made in its place.
    test::TestDir dir;
    for (const char* name : {"new-file", "missing-dir/f"}) {
        MappedFile view;
        test::CapturedOutput err(stderr);
        EXPECT_FALSE(view.Open((dir / name).c_str())) << name;
        EXPECT_EQ(view.Data(), nullptr);
        EXPECT_TRUE(view.Close());
        EXPECT_EQ(err.Text(), "") << name;
    }
    EXPECT_FALSE(dir.Exists("new-file"));
    EXPECT_FALSE(dir.Exists("missing-dir"));
}

TEST(MappedFile, EmptyFileGivesOneMessageAndTheNextOpenWorks) {
    test::TestDir dir;
    std::string empty = dir.Write("empty", "");
    std::string full = dir.Write("full", "abc");
    MappedFile view;
    test::CapturedOutput err(stderr);
    EXPECT_FALSE(view.Open(empty.c_str()));
    EXPECT_TRUE(view.Open(full.c_str()));
    ASSERT_EQ(view.Size(), 3u);
    EXPECT_EQ(std::memcmp(view.Data(), "abc", 3), 0);
    std::string text = err.Text();
    // One system text; its own CR LF comes out as CR CR LF in text mode on
    // Windows, then perror's ": " and the C library's message.
    EXPECT_NE(text.find(": "), std::string::npos) << text;
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
}

}  // namespace
