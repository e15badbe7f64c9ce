// SPDX-License-Identifier: MIT
#include "platform/account.h"

#include <grp.h>
#include <paths.h>
#include <pwd.h>
#include <security/pam_appl.h>
#include <sys/time.h>
#include <unistd.h>
#include <utmp.h>

#include <cstdlib>
#include <cstring>

namespace telmox {
namespace {

// Answers PAM's questions: the password to a hidden prompt, nothing to anything else.
int Converse(int n, const pam_message** msg, pam_response** resp, void* data) {
  if (n <= 0 || n > PAM_MAX_NUM_MSG) return PAM_CONV_ERR;
  auto* replies = static_cast<pam_response*>(std::calloc(static_cast<size_t>(n), sizeof(pam_response)));
  if (!replies) return PAM_BUF_ERR;
  const char* password = static_cast<const char*>(data);
  for (int i = 0; i < n; ++i) {
    if (msg[i]->msg_style == PAM_PROMPT_ECHO_OFF && password) replies[i].resp = strdup(password);
  }
  *resp = replies;
  return PAM_SUCCESS;
}

// Host mode pauses after every refusal itself; a module's own pause would only add to it.
void NoDelay(int, unsigned, void*) {}

// The terminal name as the login records hold it: "pts/3" for /dev/pts/3.
std::string LineOf(const std::string& tty) {
  return tty.rfind("/dev/", 0) == 0 ? tty.substr(5) : tty;
}

void FillRecord(utmp* ut, short type, const std::string& user, const std::string& line,
                const std::string& host, pid_t pid) {
  std::memset(ut, 0, sizeof *ut);
  ut->ut_type = type;
  ut->ut_pid = pid;
  std::strncpy(ut->ut_line, line.c_str(), sizeof ut->ut_line);
  // The id is the line's tail, as terminal programs pick it ("3" for pts/3).
  const std::string id = line.size() > sizeof ut->ut_id ? line.substr(line.size() - sizeof ut->ut_id) : line;
  std::strncpy(ut->ut_id, id.rfind("pts/", 0) == 0 ? id.c_str() + 4 : id.c_str(), sizeof ut->ut_id);
  std::strncpy(ut->ut_user, user.c_str(), sizeof ut->ut_user);
  std::strncpy(ut->ut_host, host.c_str(), sizeof ut->ut_host);
  timeval tv{};
  gettimeofday(&tv, nullptr);
  ut->ut_tv.tv_sec = static_cast<int32_t>(tv.tv_sec);
  ut->ut_tv.tv_usec = static_cast<int32_t>(tv.tv_usec);
}

void WriteUtmp(const utmp& ut) {
  utmp copy = ut;
  setutent();
  (void)pututline(&copy);
  endutent();
  updwtmp(_PATH_WTMP, &ut);
}

}  // namespace

bool LookUpAccount(const std::string& name, AccountInfo* out) {
  if (name.empty()) return false;
  passwd pw{}, *found = nullptr;
  std::vector<char> buf(16384);
  if (getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &found) != 0 || !found) return false;
  out->name = found->pw_name;
  out->uid = found->pw_uid;
  out->gid = found->pw_gid;
  out->home = found->pw_dir ? found->pw_dir : "/";
  out->shell = found->pw_shell && *found->pw_shell ? found->pw_shell : "/bin/sh";
  int count = 32;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  if (getgrouplist(out->name.c_str(), out->gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<size_t>(count));
    if (getgrouplist(out->name.c_str(), out->gid, groups.data(), &count) < 0) count = 0;
  }
  groups.resize(static_cast<size_t>(count));
  out->groups = std::move(groups);
  return true;
}

bool AuthenticateAccount(const std::string& name, const std::string& password) {
  AccountInfo info;
  if (!LookUpAccount(name, &info)) return false;
  pam_conv conv{Converse, const_cast<char*>(password.c_str())};
  pam_handle_t* pamh = nullptr;
  if (pam_start(kPamService, name.c_str(), &conv, &pamh) != PAM_SUCCESS) return false;
  (void)pam_set_item(pamh, PAM_FAIL_DELAY, reinterpret_cast<const void*>(&NoDelay));
  int r = pam_authenticate(pamh, PAM_DISALLOW_NULL_AUTHTOK);
  if (r == PAM_SUCCESS) r = pam_acct_mgmt(pamh, PAM_DISALLOW_NULL_AUTHTOK);
  pam_end(pamh, r);
  return r == PAM_SUCCESS;
}

bool LoginSession::Begin(const std::string& account, const std::string& tty, const std::string& host) {
  if (!LookUpAccount(account, &account_)) {
    problem_ = "no such account";
    return false;
  }
  tty_ = tty;
  host_ = host;
  static pam_conv conv{Converse, nullptr};
  pam_handle_t* pamh = nullptr;
  if (pam_start(kPamService, account_.name.c_str(), &conv, &pamh) != PAM_SUCCESS) {
    problem_ = "PAM cannot start";
    return false;
  }
  pam_ = pamh;
  (void)pam_set_item(pamh, PAM_TTY, tty.c_str());
  if (!host.empty()) (void)pam_set_item(pamh, PAM_RHOST, host.c_str());
  int r = pam_setcred(pamh, PAM_ESTABLISH_CRED);
  if (r == PAM_SUCCESS) r = pam_open_session(pamh, 0);
  if (r != PAM_SUCCESS) {
    problem_ = pam_strerror(pamh, r);
    return false;
  }
  sessionOpen_ = true;
  return true;
}

std::vector<std::string> LoginSession::Environment() const {
  std::vector<std::string> env = {"HOME=" + account_.home, "USER=" + account_.name,
                                  "LOGNAME=" + account_.name, "SHELL=" + account_.shell};
  if (!pam_) return env;
  if (char** list = pam_getenvlist(static_cast<pam_handle_t*>(pam_))) {
    for (char** e = list; *e; ++e) {
      env.emplace_back(*e);
      std::free(*e);
    }
    std::free(list);
  }
  return env;
}

void LoginSession::Started(pid_t pid) {
  pid_ = pid;
  utmp ut;
  FillRecord(&ut, USER_PROCESS, account_.name, LineOf(tty_), host_, pid);
  WriteUtmp(ut);
}

void LoginSession::End() {
  if (pid_ != 0) {
    utmp ut;
    FillRecord(&ut, DEAD_PROCESS, "", LineOf(tty_), "", pid_);
    WriteUtmp(ut);
    pid_ = 0;
  }
  if (pam_) {
    auto* pamh = static_cast<pam_handle_t*>(pam_);
    int r = PAM_SUCCESS;
    if (sessionOpen_) {
      r = pam_close_session(pamh, 0);
      (void)pam_setcred(pamh, PAM_DELETE_CRED);
    }
    pam_end(pamh, r);
    pam_ = nullptr;
    sessionOpen_ = false;
  }
}

void RecordFailedLogOn(const std::string& user, const std::string& line, const std::string& host) {
  utmp ut;
  FillRecord(&ut, LOGIN_PROCESS, user, LineOf(line), host, getpid());
  updwtmp("/var/log/btmp", &ut);
}

}  // namespace telmox
