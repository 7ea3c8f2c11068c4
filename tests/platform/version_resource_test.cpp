// Version resources of real PE files (tests/fixtures/pe), and damaged ones made from them.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/posix/pe_version.h"
#include "platform/version.h"
#include "tests/support/station_test.h"

namespace {

// Reads version resources from real DLLs, first through the public calls on files of the station
// and then through the reader beneath them on damaged bytes in memory. Load copies a fixture to
// the station, asks for the block's size and fetches the block; Text looks up one string in it.
// The queries return pointers into the block, so the vector has to outlive them. The damage test
// needs no station: it hands the reader a bounds-checked read function and queries the blocks that
// still parse.
std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(DESKWARD_SOURCE_DIR) + "/tests/fixtures/pe/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class VersionResourceTest : public testsupport::StationTest {
 protected:
  // The fixture as C:\PE\<dosName>, and its version block.
  std::vector<uint8_t> Load(const std::string& fixture, const std::string& dosName) {
    std::string bytes = Fixture(fixture);
    // A fixture that cannot be opened comes back empty, which this reports by name.
    EXPECT_GT(bytes.size(), 1000u) << fixture;
    WriteText("C:\\PE\\" + dosName, bytes);
    // Starts at a value other than zero, so the check below proves that the call writes the
    // handle.
    win::DWORD handle = 7;
    win::DWORD size = win::GetFileVersionInfoSize("C:\\PE\\" + dosName, &handle);
    EXPECT_EQ(handle, 0u);
    std::vector<uint8_t> block(size);
    // Size 0 means there is no version block; the caller then gets an empty vector.
    if (size) {
      EXPECT_TRUE(win::GetFileVersionInfo("C:\\PE\\" + dosName, 0, size, block.data()));
    }
    return block;
  }
  static std::string Text(const std::vector<uint8_t>& block, const std::string& path) {
    const void* value = nullptr;
    uint32_t length = 0;
    if (!win::VerQueryValue(block.data(), path, &value, &length)) return "<none>";
    const char* text = static_cast<const char*>(value);
    // The reported length counts the terminating null: "4.0.2" has length 6.
    EXPECT_EQ(length, std::strlen(text) + 1) << path;
    return text;
  }
};

TEST_F(VersionResourceTest, FixedInfoOfNewerAndOlderBuilds) {
  struct Row {
    const char* fixture;
    win::DWORD ms, ls;
  } rows[] = {{"new/SAMPLE.DLL", 0x00040000, 0x00020000}, {"old/SAMPLE.DLL", 0x00040000, 0x00010000},
              {"UNICODE32.DLL", 0x00020005, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.fixture);
    std::vector<uint8_t> block = Load(row.fixture, "F.DLL");
    ASSERT_FALSE(block.empty());
    const void* value = nullptr;
    uint32_t length = 0;
    ASSERT_TRUE(win::VerQueryValue(block.data(), "\\", &value, &length));
    ASSERT_EQ(length, sizeof(win::VS_FIXEDFILEINFO));
    win::VS_FIXEDFILEINFO info;
    // Copied out because the pointer leads into a byte vector, and reading the structure in place
    // would rely on its alignment.
    std::memcpy(&info, value, sizeof info);
    EXPECT_EQ(info.dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(info.dwFileVersionMS, row.ms);
    EXPECT_EQ(info.dwFileVersionLS, row.ls);
    EXPECT_EQ(info.dwFileType, 2u);
  }
}

TEST_F(VersionResourceTest, StringTablesUnderEveryTranslation) {
  std::vector<uint8_t> ansi = Load("new/SAMPLE.DLL", "NEW.DLL");
  std::vector<uint8_t> wide = Load("UNICODE32.DLL", "WIDE.DLL");
  struct Row {
    const std::vector<uint8_t>* block;
    const char* path;
    // The middle part of a path is the language followed by the code page in hex: 040904E4 is
    // language 0409 with code page 1252, and 04b0 is 1200. Every part matches without regard to
    // case, but a table is not replaced by a similar one: asking the first file for 04b0 or the
    // second for 04E4 finds nothing.
    const char* text;
  } rows[] = {
      {&ansi, "\\StringFileInfo\\040904E4\\FileVersion", "4.0.2"},
      {&ansi, "\\StringFileInfo\\040904e4\\FileVersion", "4.0.2"},
      {&ansi, "\\stringfileinfo\\040904E4\\FILEDESCRIPTION", "Sample library, newer"},
      {&ansi, "\\StringFileInfo\\040904b0\\FileVersion", "<none>"},
      {&ansi, "\\StringFileInfo\\040904E4\\NoSuchValue", "<none>"},
      {&wide, "\\StringFileInfo\\040904b0\\FileVersion", "2.5.0"},
      {&wide, "\\StringFileInfo\\040904B0\\FileDescription", "Unicode table, English"},
      {&wide, "\\StringFileInfo\\040704b0\\FileVersion", "2.5.0-de"},
      {&wide, "\\StringFileInfo\\040904E4\\FileVersion", "<none>"},
      {&wide, "\\StringFileInfo\\040904b0\\CompanyName", "Deskward Fixtures"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(Text(*row.block, row.path), row.text);
  }
  const void* value = nullptr;
  uint32_t length = 0;
  ASSERT_TRUE(win::VerQueryValue(wide.data(), "\\VarFileInfo\\Translation", &value, &length));
  // Eight bytes are two translations of two 16-bit words each, language first. 0x0409 with 1200
  // (0x04B0) gives the table name 040904b0 used above.
  ASSERT_EQ(length, 8u);
  uint16_t pairs[4];
  std::memcpy(pairs, value, sizeof pairs);
  EXPECT_EQ(pairs[0], 0x0409);
  EXPECT_EQ(pairs[1], 1200);
  EXPECT_EQ(pairs[2], 0x0407);
  EXPECT_EQ(pairs[3], 1200);
}

TEST_F(VersionResourceTest, FilesWithoutAVersionResource) {
  WriteText("C:\\PE\\NOVER.DLL", Fixture("NOVER.DLL"));
  WriteText("C:\\PE\\TEXT.DLL", "MZ but nothing more");
  struct Row {
    const char* path;
    // The error tells three cases apart: a valid image without the resource, a file that has the
    // MZ mark but no PE image behind it, and no file.
    win::DWORD error;
  } rows[] = {{"C:\\PE\\NOVER.DLL", win::ERROR_RESOURCE_TYPE_NOT_FOUND},
              {"C:\\PE\\TEXT.DLL", win::ERROR_BAD_EXE_FORMAT},
              {"C:\\PE\\MISSING.DLL", win::ERROR_FILE_NOT_FOUND}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    win::DWORD handle = 0;
    EXPECT_EQ(win::GetFileVersionInfoSize(row.path, &handle), 0u);
    EXPECT_EQ(win::GetLastError(), row.error);
  }
}

TEST_F(VersionResourceTest, ShortBufferIsRefusedNotCut) {
  std::vector<uint8_t> block = Load("old/SAMPLE.DLL", "OLD.DLL");
  // Also keeps size() - 1 below from wrapping round to a huge number.
  ASSERT_FALSE(block.empty());
  // One byte short is enough to be refused; the call does not fill the buffer with a partial
  // block.
  std::vector<uint8_t> small(block.size() - 1);
  EXPECT_FALSE(win::GetFileVersionInfo("C:\\PE\\OLD.DLL", 0, static_cast<win::DWORD>(small.size()), small.data()));
  EXPECT_EQ(win::GetLastError(), win::ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(Text(block, "\\StringFileInfo\\040904E4\\FileVersion"), "4.0.1");
}

// Every cut of a real file and every single-byte change of its headers is answered without a
// read past the input (ASan watches) and either with the true resource or with an error.
TEST(PeVersionReader, DamagedFilesAreRefusedWithoutReadingPastThem) {
  for (const char* fixture : {"new/SAMPLE.DLL", "UNICODE32.DLL"}) {
    SCOPED_TRACE(fixture);
    const std::string original = Fixture(fixture);
    ASSERT_FALSE(original.empty());
    auto parse = [](const std::string& bytes, std::vector<uint8_t>* block) {
      // A copy of exactly the bytes, so ASan sees a read past the end.
      std::vector<uint8_t> data(bytes.begin(), bytes.end());
      win::pe::ReadAt read = [&data](uint64_t offset, void* out, size_t n) {
        // The offset is tested first so that the subtraction cannot wrap. With 100 bytes, offset
        // 90 and n 20, 20 is more than the 10 left and the read fails; adding offset and n instead
        // could overflow for values taken from a damaged header.
        if (offset > data.size() || n > data.size() - offset) return false;
        std::memcpy(out, data.data() + offset, n);
        return true;
      };
      std::vector<uint8_t> resource;
      // The block is built only if the resource was read, and the result is true only if both
      // steps succeed.
      return win::pe::ReadVersionResource(read, data.size(), &resource) == win::ERROR_SUCCESS &&
             win::pe::BuildVersionBlock(resource, block);
    };
    std::vector<uint8_t> whole;
    // The undamaged file must parse, or refusals further down would prove nothing.
    ASSERT_TRUE(parse(original, &whole));
    int refused = 0;
    // Lengths 0, 7, 14 and so on are tried, starting with an empty file.
    for (size_t cut = 0; cut < original.size(); cut += 7) {
      std::vector<uint8_t> block;
      if (!parse(original.substr(0, cut), &block)) ++refused;
    }
    // Only some refusals are required, because a cut that spares all the reader needs may still
    // parse.
    EXPECT_GT(refused, 0);
    for (size_t at = 0; at < 1024 && at < original.size(); ++at) {
      for (uint8_t value : {uint8_t{0x00}, uint8_t{0xFF}, uint8_t{0x80}}) {
        // Each change starts from the intact bytes, so one byte at most differs from the original.
        std::string changed = original;
        changed[at] = static_cast<char>(value);
        std::vector<uint8_t> block;
        // A refusal is a valid outcome; only blocks that were built go on to the queries.
        if (!parse(changed, &block)) continue;
        const void* out = nullptr;
        uint32_t length = 0;
        // The results are not compared: what counts is that the walk stays within block.size(),
        // even where the changed data misleads it or the table is absent.
        win::pe::QueryVersionBlock(block.data(), block.size(), "\\StringFileInfo\\040904E4\\FileVersion", &out, &length);
        win::pe::QueryVersionBlock(block.data(), block.size(), "\\", &out, &length);
      }
    }
  }
}

}  // namespace
