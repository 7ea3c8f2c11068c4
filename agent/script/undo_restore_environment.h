// The undo file's environment in the running agent: the script's seal and fields, the drive
// mapping for the agent's network name, and the local file engines.
#pragma once

#include "agent/methods/file_op_context.h"
#include "agent/undo/undo_environment.h"

namespace agent {

class AgentUndoEnvironment : public UndoEnvironment {
 public:
  bool Seal(std::string* line) override;
  bool TextOf(std::string_view stored, std::string* text) override;
  std::string Field(std::string_view text, int n) override;
  bool ToNetwork(std::string* path) override;
  bool ToLetter(std::string* path) override;
  bool Compress(const std::string& source, const std::string& destination) override;
  bool Copy(const std::string& source, const std::string& destination) override;
  bool Expand(const std::string& source, const std::string& destination) override;
  bool Delete(const std::string& path, std::uint32_t flags) override;
  bool IsInUse(const std::string& path) override;
  std::int32_t ErrorCode() override { return m_ctx.ErrorCode(); }
  std::string ErrorText() override { return m_ctx.ErrorMessage(); }

 private:
  FileOpContext m_ctx;
};

// The process's one environment (the work thread's; the undo work runs nowhere else).
AgentUndoEnvironment& TheUndoEnvironment();

}  // namespace agent
