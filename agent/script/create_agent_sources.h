// Small adapters the agent creation needs: a settings file as a variable source, and a file
// operation's error as the reader error the log writes.
#pragma once

#include <string>

#include "agent/log/agent_log.h"
#include "agent/methods/file_op_context.h"
#include "agent/methods/variable_source.h"
#include "agent/methods/variable_table.h"

namespace agent {

// The [Variables] and [Software] of one settings file through the agent's variable table. An
// empty file name resolves nothing (as an empty variable source must).
class FileVariableSource : public VariableSource {
 public:
  explicit FileVariableSource(std::string file) : m_file(std::move(file)) {}
  bool GetVariable(const std::string& name, std::string* value) override {
    return !m_file.empty() && TheVariableTable().GetVariable(name, value, kVariableBufferSize, &m_file) > 0;
  }
  std::uint32_t GetVariableFlags(const std::string& name) override { return TheVariableTable().GetVariableFlags(name); }
  bool Empty() const { return m_file.empty(); }

 private:
  std::string m_file;
};

// The last error of a FileOpContext, for WriteLogProfileError.
class ContextReaderError : public ProfileReaderError {
 public:
  explicit ContextReaderError(const FileOpContext& ctx) : m_ctx(ctx) {}
  std::string ErrorText() const override { return m_ctx.ErrorText(); }
  std::int32_t ErrorCode() const override { return m_ctx.ErrorCode(); }

 private:
  const FileOpContext& m_ctx;
};

}  // namespace agent
