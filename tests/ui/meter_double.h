// A stand-in for the application meter inside a test: it serves the meter's pipe (NT) or owns
// its window (95 family) on a thread of its own, answers every request with a set reply and
// records what it was sent.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agent/ui/meter_link.h"
#include "platform/pipe.h"
#include "platform/process.h"
#include "platform/window.h"

namespace uitest {

// Plays the meter's side of a prompt, so a test can choose the answer and then inspect the exact
// bytes received. Each double sets up its endpoint in the constructor, serves it on its own
// thread, and stops and joins that thread in the destructor. The thread adds requests under a lock
// and the test takes a copy under the same lock.
struct MeterRequest {
  std::uintptr_t word = 0;  // the copy-data word (window only)
  std::string bytes;
};

class PipeMeter {
 public:
  explicit PipeMeter(std::string reply) : m_reply(std::move(reply)) {
    // Created before the thread starts, so a client can connect once the constructor returns.
    m_server = win::CreateNamedPipeA(agent::kMeterPipeName, win::PIPE_ACCESS_DUPLEX,
                                     win::PIPE_TYPE_MESSAGE | win::PIPE_READMODE_MESSAGE, 1, 512, 512, 0, nullptr);
    m_thread = std::thread([this] { Serve(); });
  }
  ~PipeMeter() {
    // Set before the waking connection, so Serve returns on it without recording an empty request.
    m_stop = true;
    // A last connection wakes the server from its wait.
    if (win::HPIPE wake = win::CreateFileA(agent::kMeterPipeName, win::PIPE_GENERIC_WRITE, 0, win::PIPE_OPEN_EXISTING))
      win::CloseHandle(wake);
    // Joined before the handle is closed, because Serve still uses it.
    m_thread.join();
    if (m_server) win::CloseHandle(m_server);
  }
  bool Serving() const { return m_server != nullptr; }
  std::vector<MeterRequest> Requests() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_requests;
  }

 private:
  void Serve() {
    while (m_server && win::ConnectNamedPipe(m_server, nullptr)) {
      if (m_stop) return;
      MeterRequest request;
      char piece[256];
      win::DWORD got = 0;
      while (true) {
        const bool done = win::ReadFile(m_server, piece, sizeof piece, &got, nullptr);
        request.bytes.append(piece, got);
        // A message longer than the buffer fails with ERROR_MORE_DATA and is read on: 300 bytes
        // arrive as 256, then 44.
        if (done || win::GetLastError() != win::ERROR_MORE_DATA) break;
      }
      {
        // Recorded before the reply goes out, so a caller that has its answer already finds the
        // request in Requests().
        std::lock_guard<std::mutex> guard(m_lock);
        m_requests.push_back(request);
      }
      win::DWORD written = 0;
      win::WriteFile(m_server, m_reply.data(), static_cast<win::DWORD>(m_reply.size()), &written, nullptr);
      // Frees the only pipe instance for the next client.
      win::DisconnectNamedPipe(m_server);
    }
  }
  std::string m_reply;
  win::HPIPE m_server = nullptr;
  std::atomic<bool> m_stop{false};
  std::mutex m_lock;
  std::vector<MeterRequest> m_requests;
  std::thread m_thread;
};

class WindowMeter {
 public:
  WindowMeter(long answer, bool enabled) : m_answer(answer) {
    // The window is created, pumped and destroyed on this one thread, since a window's messages go
    // to the thread that created it.
    m_thread = std::thread([this, enabled] {
      win::HWND w = win::CreateTopLevelWindow(agent::kMeterWindowTitle, [this](win::HWND, win::UINT message,
                                                                                win::WPARAM, win::LPARAM l) {
        if (message != win::WM_COPYDATA) return win::LPARAM{0};
        const auto* data = reinterpret_cast<const win::COPYDATASTRUCT*>(l);
        MeterRequest request;
        request.word = data->dwData;
        // Copied by count, so embedded zeros survive and nothing points into the sender's memory
        // afterwards.
        if (data->lpData) request.bytes.assign(static_cast<const char*>(data->lpData), data->cbData);
        std::lock_guard<std::mutex> guard(m_lock);
        m_requests.push_back(request);
        return win::LPARAM{m_answer};
      });
      if (w && !enabled) win::EnableWindow(w, false);
      // Set after the enabling step, and even when creation failed, so the constructor neither
      // returns early nor waits forever.
      m_ready = true;
      while (!m_stop) {
        win::WaitMessageTimeout(50);
        win::MSG msg;
        // The body is empty because sent messages such as WM_COPYDATA reach the handler inside
        // PeekMessage.
        while (win::PeekMessage(&msg, nullptr, 0, 0, win::PM_REMOVE)) {
        }
      }
      if (w) win::DestroyWindow(w);
    });
    while (!m_ready) win::Sleep(5);
  }
  ~WindowMeter() {
    m_stop = true;
    m_thread.join();
  }
  std::vector<MeterRequest> Requests() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_requests;
  }

 private:
  long m_answer;
  std::atomic<bool> m_ready{false}, m_stop{false};
  std::mutex m_lock;
  std::vector<MeterRequest> m_requests;
  std::thread m_thread;
};

}  // namespace uitest
