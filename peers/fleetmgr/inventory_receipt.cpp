// Inventories received by serve.
#include "peers/fleetmgr/inventory_receipt.h"

#include <fstream>
#include <iterator>

#include "agent/script/script_line.h"
#include "transport/file_area.h"
#include "transport/sha256.h"

namespace fleetmgr {

namespace {

// Picks inventories out of the received files by name, reads each back from the served directory,
// checks it against the digest of its transfer, parses it and hands it to the store.
// KeepIfInventory runs these steps in order and stops at the first failure; the store is touched
// only by the last step.
constexpr const char* kInventoryName = "WSAGENT.INV";

// Compares what follows the last backslash, slash or colon, ignoring case; the colon covers a path
// such as C:WSAGENT.INV.
bool IsInventoryPath(const std::string& dos) {
  size_t slash = dos.find_last_of("\\/:");
  return agent::EqualsNoCase(slash == std::string::npos ? dos : dos.substr(slash + 1), kInventoryName);
}

// The file as received, at most kMaxInventoryBytes; false with *err.
bool ReadServedFile(const std::string& filesDir, const std::string& dos, std::string* text, std::string* err) {
  transport::AreaConfig area;
  area.root = filesDir;
  transport::FileTarget target;
  transport::net::Failure why;
  if (!transport::ResolveServed(dos, area, &target, &why)) {
    *err = dos + ": " + why.text;
    return false;
  }
  std::ifstream in(target.host, std::ios::binary);
  if (!in) {
    *err = dos + ": cannot be read";
    return false;
  }
  text->assign(std::istreambuf_iterator<char>(in.rdbuf()), {});
  // Tested again on the bytes read, because a larger file may have taken the name since file.size
  // was noted.
  if (text->size() > kMaxInventoryBytes) {
    *err = dos + ": larger than " + std::to_string(kMaxInventoryBytes) + " bytes, not kept";
    return false;
  }
  return true;
}

// If no digest can be made the result is empty, which equals no SHA-256 in hex, so the caller does
// not keep the file.
std::string DigestOf(const std::string& text) {
  transport::Sha256 sha;
  sha.Update(text.data(), text.size());
  std::optional<transport::wire::Digest> digest = sha.Finish();
  return digest ? transport::DigestHex(*digest) : std::string();
}

}  // namespace

bool KeepIfInventory(const std::string& filesDir, const transport::ReceivedFile& file, InventoryStore& store,
                     std::string* err) {
  if (!IsInventoryPath(file.path)) return true;
  // Refuses by the size in the receipt first, so that an oversized file is not loaded into memory.
  if (file.size > kMaxInventoryBytes) {
    *err = file.path + ": larger than " + std::to_string(kMaxInventoryBytes) + " bytes, not kept";
    return false;
  }
  std::string text;
  Inventory inventory;
  if (!ReadServedFile(filesDir, file.path, &text, err)) return false;
  // Another transfer to the same name may have replaced it since; that one is kept on its own receipt.
  if (DigestOf(text) != file.sha256) {
    *err = file.path + " from " + file.partner + ": replaced before it was read, not kept";
    return false;
  }
  if (!ParseInventory(text, &inventory, err)) {
    *err = file.path + " from " + file.partner + ": " + *err;
    return false;
  }
  // The station's name comes from the inventory itself, not from the partner's address. The time
  // stays empty because Keep sets it.
  InventoryReceipt receipt{inventory.Station(), "", file.partner, file.path, file.sha256};
  return store.Keep(receipt, inventory, err);
}

}  // namespace fleetmgr
