// Output files that appear only when complete.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "files/replacement_file.h"
#include "test_support.h"

using namespace test_support;

namespace {

// ASSERT_EQ returns from put alone, so after a short write the calling test still runs on to its
// next check.
void put(TReplacementFile& file, const std::string& text) {
  ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), file.stream()), text.size());
}

std::string text_of(const std::string& path) {
  const Bytes bytes = read_file(path);
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

TEST(ReplacementFile, NewContentAppearsOnlyAtCommit) {
  TempDir dir;
  write_file(dir.file("out.mve"), Bytes{'o', 'l', 'd'});
  // 0640 differs from the 0644 or 0600 a newly created file commonly gets, so the last check can
  // tell a kept mode from a default one.
  chmod(dir.file("out.mve").c_str(), 0640);
  {
    TReplacementFile file;
    file.open(dir.file("out.mve"));
    EXPECT_TRUE(file.is_regular());
    put(file, "new");
    EXPECT_EQ(text_of(dir.file("out.mve")), "old");
    EXPECT_EQ(folder_entries(dir.path()).size(), 2u);  // the temporary file beside it
    file.commit();
  }
  EXPECT_EQ(text_of(dir.file("out.mve")), "new");
  EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"out.mve"});
  struct stat info {};
  ASSERT_EQ(stat(dir.file("out.mve").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);  // the old file's permissions are kept
}

// Leaving the block destroys the object without commit(), which must delete the temporary file and
// keep "old".
TEST(ReplacementFile, UncommittedFileLeavesTheOldOne) {
  TempDir dir;
  write_file(dir.file("out.mve"), Bytes{'o', 'l', 'd'});
  {
    TReplacementFile file;
    file.open(dir.file("out.mve"));
    put(file, "half");
  }
  EXPECT_EQ(text_of(dir.file("out.mve")), "old");
  EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"out.mve"});
  // A second break removes the files still open; the old one stays.
  TReplacementFile file;
  file.open(dir.file("out.mve"));
  // The object is still open here, so its destructor runs later, with the temporary file already
  // gone.
  remove_unfinished_files_now();
  EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"out.mve"});
}

TEST(ReplacementFile, LinkKeepsPointingAtTheNewFile) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("data"));
  write_file(dir.file("data/intro.mve"), Bytes{'o', 'l', 'd'});
  std::filesystem::create_symlink("data/intro.mve", dir.file("link.mve"));
  TReplacementFile file;
  file.open(dir.file("link.mve"));
  put(file, "new");
  file.commit();
  // A rename onto the link's own path would put a plain file there and leave data/intro.mve at
  // "old".
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link.mve")));
  EXPECT_EQ(text_of(dir.file("data/intro.mve")), "new");
  EXPECT_EQ(folder_entries(dir.path()), (std::vector<std::string>{"data", "link.mve"}));
}

TEST(ReplacementFile, DevicesAreWrittenDirectlyAndFailuresNamed) {
  TReplacementFile null;
  null.open("/dev/null");
  EXPECT_FALSE(null.is_regular());
  put(null, "gone");
  null.commit();
  TempDir dir;
  try {
    TReplacementFile file;
    file.open(dir.file("no/such/folder/out.mve"));
    FAIL() << "opened";
  } catch (const TOutputError& failure) {
    // Matching the end of the path plus the system's text for ENOENT keeps the check independent
    // of where the temporary folder lies.
    EXPECT_NE(std::string(failure.what()).find("out.mve': No such file or directory"), std::string::npos)
        << failure.what();
  }
  // A name as long as a file name may be still gets its temporary file.
  const std::string longest(255, 'n');
  // 255 bytes is the usual Linux limit for one name, so a temporary name made by adding a suffix
  // to this one could not be created.
  EXPECT_NO_THROW(write_whole_file(dir.file(longest), "x"));
  EXPECT_EQ(text_of(dir.file(longest)), "x");
}

// A file finished but not committed (a palette waiting for its movie) is
// complete under its temporary name only: the old file stays until the
// commit, and a run that ends without one, or a second break, removes it.
TEST(ReplacementFile, FinishedFileTakesItsNameOnlyAtCommit) {
  TempDir dir;
  write_file(dir.file("out.pal"), Bytes{'o', 'l', 'd'});
  {
    TReplacementFile file;
    write_pending_file(file, dir.file("out.pal"), "new");
    EXPECT_FALSE(file.is_open());
    EXPECT_EQ(text_of(dir.file("out.pal")), "old");
    EXPECT_EQ(folder_entries(dir.path()).size(), 2u);
  }
  EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"out.pal"});
  {
    TReplacementFile file;
    write_pending_file(file, dir.file("out.pal"), "new");
    remove_unfinished_files_now();
    EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"out.pal"});
  }
  TReplacementFile file;
  write_pending_file(file, dir.file("out.pal"), "new");
  file.commit();
  EXPECT_EQ(text_of(dir.file("out.pal")), "new");
  EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"out.pal"});
}
