// The 95 family's road to the meter: a copy-data message to its window.
#include "agent/ui/meter_link.h"
#include "platform/window.h"

namespace agent {

long SendToMeterWindow(std::uintptr_t word, const std::string& bytes) {
  win::HWND meter = win::FindWindowA(nullptr, kMeterWindowTitle);
  if (!meter || !win::IsWindowEnabled(meter)) return -1;
  win::COPYDATASTRUCT data;
  data.dwData = word;
  data.cbData = static_cast<win::DWORD>(bytes.size());
  data.lpData = bytes.empty() ? nullptr : bytes.data();
  return static_cast<long>(win::SendMessageA(meter, win::WM_COPYDATA, reinterpret_cast<win::WPARAM>(meter),
                                             reinterpret_cast<win::LPARAM>(&data)));
}

}  // namespace agent
