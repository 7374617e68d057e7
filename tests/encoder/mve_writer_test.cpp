/*
 * Checks the lowest layer of the movie output byte by byte: building a block in memory, nesting
 * records in a chunk, and writing chunks to a file. A block is started with block_init, filled by
 * the append functions, and then either appended to another block or handed to TMveFile. The file
 * tests keep the order create, write_file_header, blocks, closing chunks, close, and compare
 * bytes_written with the size on disk. The rest covers blocks too large for their length field and
 * output that cannot be opened or stored.
 */
#include "mve/mve_writer.h"

#include <gtest/gtest.h>

#include "test_support.h"

using test_support::read_file;
using test_support::TempDir;

TEST(MveWriter, RecordOperations) {
  EXPECT_EQ(word_bytes(0x1234), (TBytes{0x34, 0x12}));

  TBlock chunk;
  block_init(video_frame, 0, chunk);
  TBlock record;
  block_init(end_of_chunk, 0, record);
  // The record goes in with its own four-byte header, so even an empty one adds 4 to the chunk's
  // length.
  block_append_block(chunk, record);
  EXPECT_EQ(chunk.data, (TBytes{0x00, 0x00, 0x01, 0x00}));
  EXPECT_EQ(chunk.length, 4);

  const std::uint8_t bytes[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  TBlock b;
  block_init(video_data, 3, b);
  // The last argument is the index of the last byte, not a count: 7 appends eight bytes, and -1
  // appends none.
  block_append_through(b, bytes, 7);
  EXPECT_EQ(b.data.size(), 8u);
  block_append_through(b, bytes, -1);
  block_append_bytes(b, bytes, 0);
  block_append_bytes(b, bytes, -3);
  EXPECT_EQ(b.data.size(), 8u);
  block_append_bytes(b, bytes + 8, 2);
  block_append_word(b, 0xABCD);
  block_append_dword(b, 0x01020304);
  EXPECT_EQ(block_serialize(b),
            (TBytes{16, 0, 0x11, 3, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0xCD, 0xAB, 4, 3, 2, 1}));

  // block_init empties a reused block.
  block_init(set_palette, 0, b);
  EXPECT_EQ(block_serialize(b), (TBytes{0, 0, 0x0C, 0}));
}

TEST(MveWriter, FileWithoutFramesHasHeaderAndClosingChunks) {
  TempDir dir;
  const std::string name = dir.file("empty.mve");
  TMveFile file;
  file.create(name);
  file.write_file_header();
  EXPECT_EQ(file.bytes_written, 26);
  TBlock setup;
  block_init(video_setup, 0, setup);
  TBlock record;
  block_init(end_of_chunk, 0, record);
  block_append_block(setup, record);
  file.block_write(setup);
  EXPECT_EQ(file.bytes_written, 26 + 8);
  file.write_stream_end();
  file.write_file_end();
  file.close();
  const auto bytes = read_file(name);
  ASSERT_EQ(static_cast<std::int32_t>(bytes.size()), file.bytes_written);
  ASSERT_EQ(bytes.size(), 26u + 8 + 12 + 4);
  const std::string signature(bytes.begin(), bytes.begin() + 18);
  EXPECT_EQ(signature, "Interplay MVE File");
  EXPECT_EQ(TBytes(bytes.begin() + 18, bytes.begin() + 26), (TBytes{0x1A, 0, 0x1A, 0, 0, 1, 0x33, 0x11}));
  // The length word of a chunk leaves out its own header: 4 stands for the single empty record,
  // though the chunk takes 8 bytes.
  EXPECT_EQ(TBytes(bytes.begin() + 26, bytes.begin() + 34), (TBytes{4, 0, 2, 0, 0, 0, 1, 0}));
  EXPECT_EQ(TBytes(bytes.begin() + 34, bytes.end()),
            (TBytes{8, 0, 4, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 5, 0}));
}

TEST(MveWriter, OversizedBlockIsRefusedBeforeAnythingIsWritten) {
  TempDir dir;
  TMveFile file;
  file.create(dir.file("big.mve"));
  file.write_file_header();
  TBlock big;
  block_init(video_frame, 0, big);
  big.data.assign(65535, 0);
  big.length = 65535;
  file.block_write(big);  // the largest payload a length can describe
  EXPECT_EQ(file.bytes_written, 26 + 4 + 65535);
  big.data.push_back(0);
  // At 65536 bytes the 16-bit length reads 0, so the refusal has to come from the size of the
  // data. A check of length alone would let the block through.
  big.length = static_cast<std::uint16_t>(big.data.size());  // wrapped to 0
  EXPECT_THROW(file.block_write(big), TBlockTooLarge);
  TBlock chunk;
  block_init(video_frame, 0, chunk);
  EXPECT_THROW(block_append_block(chunk, big), TBlockTooLarge);
  EXPECT_EQ(file.bytes_written, 26 + 4 + 65535);
  file.close();
  EXPECT_EQ(read_file(dir.file("big.mve")).size(), 26u + 4 + 65535);
}

TEST(MveWriter, OutputFailuresNameTheFile) {
  TMveFile file;
  try {
    file.create("/nonexistent-folder/x.mve");
    FAIL() << "creating a file in a missing folder succeeded";
  } catch (const TOutputError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot write `/nonexistent-folder/x.mve': No such file or directory");
  }
  // A full disk: /dev/full accepts the open and fails every write.
  TMveFile full;
  full.create("/dev/full");
  full.write_file_header();  // buffered
  TBlock chunk;
  block_init(video_frame, 0, chunk);
  chunk.data.assign(60000, 0);
  bool failed = false;
  try {
    // About 6 MB goes out, more than a usual stream buffer holds, so the failure may come from a
    // write or, at the latest, from close.
    for (int i = 0; i < 100; ++i) full.block_write(chunk);
    full.close();
  } catch (const TOutputError& e) {
    failed = true;
    EXPECT_NE(std::string(e.what()).find("/dev/full"), std::string::npos);
    EXPECT_NE(std::string(e.what()).find("No space left on device"), std::string::npos);
  }
  EXPECT_TRUE(failed);
}
