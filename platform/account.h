// SPDX-License-Identifier: MIT
// Linux accounts for callers: the password checked by PAM (service "telmox"), the
// account's identity for the session's program, a PAM session around the call, and the
// login records that who, last and lastb read (utmp and wtmp, btmp for refused log-ons).
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

namespace telmox {

inline constexpr const char* kPamService = "telmox";

struct AccountInfo {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;  // supplementary groups, looked up before any fork
  std::string home;
  std::string shell;
};

// The account's passwd entry and groups; false when there is no such account.
bool LookUpAccount(const std::string& name, AccountInfo* out);

// PAM authentication and account check of name with password. The module's own pause
// after a wrong password is left to the caller (host mode pauses after every refusal).
bool AuthenticateAccount(const std::string& name, const std::string& password);

// The PAM session of one call and its login records. Begin opens the session for the
// account on the terminal, Started records the program's process as the login, and the
// destructor (or End) writes the logout record and closes the session.
class LoginSession {
 public:
  LoginSession() = default;
  LoginSession(const LoginSession&) = delete;
  LoginSession& operator=(const LoginSession&) = delete;
  ~LoginSession() { End(); }

  // tty: the session's terminal device (/dev/pts/N); host: who called, for the records.
  bool Begin(const std::string& account, const std::string& tty, const std::string& host);
  // The environment PAM sets for the session ("NAME=value").
  std::vector<std::string> Environment() const;
  const AccountInfo& Account() const { return account_; }
  const std::string& Problem() const { return problem_; }
  void Started(pid_t pid);
  void End();

 private:
  void* pam_ = nullptr;  // pam_handle_t
  bool sessionOpen_ = false;
  AccountInfo account_;
  std::string tty_, host_, problem_;
  pid_t pid_ = 0;
};

// A refused log-on in btmp, as login writes one (user "UNKNOWN" when no account has the
// name); line is the device or a short name for the line.
void RecordFailedLogOn(const std::string& user, const std::string& line, const std::string& host);

}  // namespace telmox
