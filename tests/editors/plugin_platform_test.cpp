// platform/plugin.h on its own: names of at most 31 characters, the running-object table and its
// references, a member call's answer kinds and its cut description, the plug-in use count.
#include <gtest/gtest.h>

#include <cstring>

#include "agent/core/method_line_executor.h"
#include "agent/core/ole_use.h"
#include "platform/plugin.h"
#include "tests/editors/editor_fixture.h"

namespace editortest {
namespace {

// A C object that counts its references and answers member "Echo" with its argument.
struct Counted : DwObject {
  // Starts at 1 for the test's own reference. The objects live on the stack, so the count is only
  // watched and reaching 0 frees nothing.
  int refs = 1;
  // Must hold at least DW_DESCRIPTION_SIZE bytes before "Fail" is called, because the whole
  // description buffer is copied from it.
  std::string longDescription;
};
uint32_t CountedAddRef(DwObject* self) { return static_cast<uint32_t>(++static_cast<Counted*>(self)->refs); }
uint32_t CountedRelease(DwObject* self) { return static_cast<uint32_t>(--static_cast<Counted*>(self)->refs); }
// The id is simply the first letter of the name, 'E' or 'F', which is what CountedInvoke tests. A
// further member needs another first letter.
int32_t CountedId(DwObject*, const char* name, int32_t* id) {
  if (std::strcmp(name, "Echo") != 0 && std::strcmp(name, "Fail") != 0) return DW_E_UNKNOWNNAME;
  *id = name[0];
  return DW_S_OK;
}
// Fills its buffers to the last byte without a terminator, the worst a plug-in may answer, so that
// the caller's cutting is put to the test.
int32_t CountedInvoke(DwObject* self, int32_t id, int32_t, const DwArgument* argument, DwResult* result,
                      DwException* exception) {
  if (id == 'F') {
    exception->code = -5;
    const std::string& text = static_cast<Counted*>(self)->longDescription;
    std::memcpy(exception->description, text.data(), sizeof exception->description);  // no terminator at all
    return DW_E_EXCEPTION;
  }
  const size_t n = std::strlen(argument->text);
  if (result->kind == DW_RESULT_NUMBER) result->number = static_cast<int32_t>(n);
  if (result->kind == DW_RESULT_STRING) std::memset(result->text, 'x', result->textSize);  // fills it whole
  return DW_S_OK;
}
// The functions are matched by position, so their order has to be that of DwObjectTable.
const DwObjectTable kCountedTable = {CountedAddRef, CountedRelease, CountedId, CountedInvoke};

class PluginPlatformTest : public EditorFixture {};

TEST_F(PluginPlatformTest, ProgIdsOfThirtyOneCharactersAreTheLongestThatAreFound) {
  // The ending has 10 characters, which leaves 21 for the name.
  const std::string longest(31 - 10, 'P');  // + ".NAS_Batch" = 31
  Register(longest + ".NAS_Batch", kTestClass, "C:\\EDITORS\\TESTEDIT.DLL");
  std::string clsid;
  EXPECT_EQ(win::CLSIDFromProgID(longest + ".NAS_Batch", &clsid), DW_S_OK);
  EXPECT_EQ(clsid, kTestClass);
  // One character more makes 32. The name is registered all the same, so the refusal comes from
  // its length and not from a missing entry.
  Register(longest + "Q.NAS_Batch", kTestClass, "C:\\EDITORS\\TESTEDIT.DLL");
  EXPECT_EQ(win::CLSIDFromProgID(longest + "Q.NAS_Batch", &clsid), DW_E_CLASSSTRING);
  EXPECT_EQ(win::CLSIDFromProgID("Nobody.NAS_Batch", &clsid), DW_E_CLASSNOTREG);
  EXPECT_EQ(win::CLSIDFromProgID("", &clsid), DW_E_CLASSSTRING);
}

// Follows the count step by step: 1 for the test, 2 when registered, 3 while got is held, 2 after
// its release and 1 when the second object takes the place.
TEST_F(PluginPlatformTest, TheRunningObjectTableHoldsOneReferenceUntilRevoked) {
  Counted object;
  object.table = &kCountedTable;
  const std::string clsid = "{7E57ED17-0000-4000-8000-0000000000AA}";
  DwObject* got = nullptr;
  EXPECT_EQ(win::GetActiveObject(clsid, &got), DW_E_UNAVAILABLE);
  uint32_t cookie = 0;
  ASSERT_EQ(win::RegisterActiveObject(clsid, &object, &cookie), DW_S_OK);
  EXPECT_EQ(object.refs, 2);
  ASSERT_EQ(win::GetActiveObject("{7e57ed17-0000-4000-8000-0000000000aa}", &got), DW_S_OK);  // no case
  EXPECT_EQ(got, &object);
  EXPECT_EQ(object.refs, 3);
  got->table->Release(got);
  // A second registration replaces the first and gives its reference back.
  Counted second;
  second.table = &kCountedTable;
  uint32_t cookie2 = 0;
  ASSERT_EQ(win::RegisterActiveObject(clsid, &second, &cookie2), DW_S_OK);
  EXPECT_EQ(object.refs, 1);
  // The first cookie ended with its registration. If it were still accepted, its holder could
  // revoke the object that came after.
  EXPECT_EQ(win::RevokeActiveObject(cookie), DW_E_INVALIDARG);
  EXPECT_EQ(win::RevokeActiveObject(cookie2), DW_S_OK);
  EXPECT_EQ(second.refs, 1);
  EXPECT_EQ(win::GetActiveObject(clsid, &got), DW_E_UNAVAILABLE);
}

TEST_F(PluginPlatformTest, CallsTakeOneArgumentAndAnswersAreCutToTheirBuffers) {
  Counted object;
  object.table = &kCountedTable;
  // Exactly as long as the buffer, so no byte is left for a terminator and the description must
  // come back one character shorter.
  object.longDescription.assign(DW_DESCRIPTION_SIZE, 'd');
  const DwArgument argument{DW_ARG_STRING, "hello", nullptr};
  win::MemberCall call = win::CallMember(&object, "Echo", DW_INVOKE_METHOD, argument, DW_RESULT_NUMBER);
  EXPECT_EQ(call.status, DW_S_OK);
  // Echo answers a number with the length of its argument, 5 for "hello".
  EXPECT_EQ(call.number, 5);
  call = win::CallMember(&object, "Echo", DW_INVOKE_METHOD, argument, DW_RESULT_STRING);
  EXPECT_EQ(call.text.size(), static_cast<size_t>(DW_TEXT_SIZE - 1));
  call = win::CallMember(&object, "Fail", DW_INVOKE_METHOD, argument, DW_RESULT_NONE);
  EXPECT_EQ(call.status, DW_E_EXCEPTION);
  EXPECT_EQ(call.exceptionCode, -5);
  EXPECT_EQ(call.description.size(), static_cast<size_t>(DW_DESCRIPTION_SIZE - 1));
  EXPECT_EQ(win::CallMember(&object, std::string(32, 'E'), DW_INVOKE_METHOD, argument, DW_RESULT_NONE).status,
            DW_E_UNKNOWNNAME);
  // A null object is answered with a status; its table is not touched.
  EXPECT_EQ(win::CallMember(nullptr, "Echo", DW_INVOKE_METHOD, argument, DW_RESULT_NONE).status, DW_E_POINTER);
  // Neither the good calls nor the failed ones may leave a reference behind.
  EXPECT_EQ(object.refs, 1);
}

TEST_F(PluginPlatformTest, AnExecutorHoldsOnePluginUseFromItsFirstEditorLineToItsEnd) {
  // Later counts are compared with this one, so uses held elsewhere in the process do not matter.
  const int32_t before = agent::OleUseCount();
  {
    agent::AgentMethodExecutor executor;
    // Making an executor costs nothing yet; the first editor line takes the use, the second adds
    // none, and the end of the block gives it back.
    EXPECT_EQ(agent::OleUseCount(), before);
    EXPECT_EQ(executor.Execute(Line("TestEditor", "Note", "a")), agent::MethodOk);
    EXPECT_EQ(executor.Execute(Line("TestEditor", "Note", "b")), agent::MethodOk);
    EXPECT_EQ(agent::OleUseCount(), before + 1);
  }
  EXPECT_EQ(agent::OleUseCount(), before);
}

}  // namespace
}  // namespace editortest
