// CRemoteDial: the dial-up lines of the station. There is no modem: a line is "up" after Dial of a
// connection listed in the phone book, until Hangup (or the last Release).
//
// The phone book BOOK is the station file "phonebook/BOOK.pbk": one connection name per line
// (text after "=" is its number and is not used), blank lines and lines starting with ";"
// ignored, names compared without case. "*" and the empty name stand for the connection the
// link already has (the LAN) and always succeed.
#pragma once

#include <string>

class CRemoteDial {
 public:
  // 0 when the line is up; else 1 and a text of at most 259 characters in message (which must
  // hold 260 bytes; null is allowed).
  static int Dial(const char* connection, char* message);
  // Drops the line now.
  static int Hangup(const char* connection);
  // One user of the line is done; the line drops when none is left.
  static int Release(const char* connection);
  // Chooses the phone book (default "VANTORIX").
  static int SetPhoneBook(const char* book);

  // True when traffic may use the connection: "*", empty, or a line that is up.
  static bool IsLineUp(const std::string& connection);
};
