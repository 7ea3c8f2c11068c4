// UndoEnvironment: what the undo file needs from the layers above it. The seal of a script line,
// the path mapping and the local file engines live above the undo library; the agent passes
// them in through this interface, tests pass a double.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace agent {

class UndoEnvironment {
 public:
  virtual ~UndoEnvironment() = default;

  // Seals a line text in place with the current seed (no line end); false when it cannot.
  virtual bool Seal(std::string* line) = 0;
  // The text of a stored line after its seal, whatever the seal; false for a line without the
  // sealed shape.
  virtual bool TextOf(std::string_view stored, std::string* text) = 0;
  // Field n of a line text (1 = keyword), as the script's fields are cut.
  virtual std::string Field(std::string_view text, int n) = 0;

  // The path mapping's two directions for the agent's network name, in place. ToNetwork: a
  // drive-letter path to the form the undo file keeps; ToLetter: that form back to a path the
  // workstation can open (false when it cannot be resolved).
  virtual bool ToNetwork(std::string* path) = 0;
  virtual bool ToLetter(std::string* path) = 0;

  // The local engines on resolved paths. Each failure leaves its code and text for ErrorText.
  virtual bool Compress(const std::string& source, const std::string& destination) = 0;
  // Plain copy of one file; the destination's read-only attribute is cleared first.
  virtual bool Copy(const std::string& source, const std::string& destination) = 0;
  // Expands a compressed copy; the destination's read-only attribute is cleared first.
  virtual bool Expand(const std::string& source, const std::string& destination) = 0;
  // flags: 2 clear read-only, 4 remove the directory itself.
  virtual bool Delete(const std::string& path, std::uint32_t flags) = 0;
  virtual bool IsInUse(const std::string& path) = 0;
  // Code and message (900 + |code| with the text) of the last failed operation.
  virtual std::int32_t ErrorCode() = 0;
  virtual std::string ErrorText() = 0;
};

// Delete flags the undo work passes.
enum UndoDeleteFlags : std::uint32_t { UndoDeleteClearReadOnly = 0x2, UndoDeleteDirectoryItself = 0x4 };

// The error code of a delete that found nothing.
constexpr std::int32_t kUndoErrorNotFound = -102;

}  // namespace agent
