// The agent's undo environment.
#include "agent/script/undo_restore_environment.h"

#include "agent/methods/copy_engine.h"
#include "agent/methods/drive_mapping.h"
#include "agent/methods/local_file_ops.h"
#include "agent/script/script_line.h"
#include "agent/state/agent_settings.h"

namespace agent {

bool AgentUndoEnvironment::Seal(std::string* line) { return SealLine(*line); }

// Only a line with the sealed shape gives a text; for others the result is false and *text is left
// untouched.
bool AgentUndoEnvironment::TextOf(std::string_view stored, std::string* text) {
  const ScriptLine line = ScriptLine::Parse(stored);
  if (!line.sealedShape) return false;
  *text = std::string(line.text);
  return true;
}

std::string AgentUndoEnvironment::Field(std::string_view text, int n) { return GetField(text, n); }

// The network name is read from the settings on each call, so a changed setting takes effect at
// once.
bool AgentUndoEnvironment::ToNetwork(std::string* path) {
  return TheDriveMapping().MapFromLetter(path, Settings().networkName);
}

bool AgentUndoEnvironment::ToLetter(std::string* path) {
  return TheDriveMapping().MapToLetter(path, Settings().networkName, true);
}

bool AgentUndoEnvironment::Compress(const std::string& source, const std::string& destination) {
  // Cleared before each file operation, so that ErrorCode and ErrorText describe the latest one
  // and not an earlier failure. The mapping calls and IsInUse do not touch m_ctx.
  m_ctx.Clear();
  return CompressFileLocal(m_ctx, source, destination, CopyClearAttributes);
}

bool AgentUndoEnvironment::Copy(const std::string& source, const std::string& destination) {
  m_ctx.Clear();
  // The qualifier is needed: inside the class, plain Copy names this member and hides the
  // namespace's function.
  return agent::Copy(m_ctx, source, destination, CopyClearAttributes, NotificationSink());
}

bool AgentUndoEnvironment::Expand(const std::string& source, const std::string& destination) {
  m_ctx.Clear();
  return ExpandFileLocal(m_ctx, source, destination, CopyClearAttributes);
}

bool AgentUndoEnvironment::Delete(const std::string& path, std::uint32_t flags) {
  m_ctx.Clear();
  return DeleteLocal(m_ctx, path, flags, nullptr, NotificationSink());
}

bool AgentUndoEnvironment::IsInUse(const std::string& path) { return IsFileInUse(path); }

// Created on first use. Its one m_ctx is shared by all callers, so an operation must be followed
// by its error query before the next operation starts.
AgentUndoEnvironment& TheUndoEnvironment() {
  static AgentUndoEnvironment environment;
  return environment;
}

}  // namespace agent
