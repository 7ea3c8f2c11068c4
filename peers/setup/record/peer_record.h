// The record the peers keep of what ran: one line per event, so tests can see which program was
// started with which command line.
//
// Line: the program's DOS path, a tab, the event ("start", "unload", "service-start", "stop"), a tab,
// the program's whole command line, "\n". File: the host path in DESKWARD_PEER_LOG when set, else
// peers.log in the station root.
#pragma once

#include <string>

namespace peers {

// The host file records go to; empty when neither DESKWARD_PEER_LOG nor a station is set.
std::string PeerLogPath();

// Appends one record of this process (its DOS path and command line as the station gave them)
// under an exclusive lock, so records of processes that run at once never mix. False when the
// file cannot be written.
bool RecordPeerEvent(const std::string& event);

// The same for a record with a text of its own in place of the command line.
bool RecordPeerEvent(const std::string& event, const std::string& text);

// The record line as RecordPeerEvent writes it.
std::string PeerRecordLine(const std::string& program, const std::string& event, const std::string& text);

}  // namespace peers
