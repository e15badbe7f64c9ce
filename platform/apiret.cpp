// SPDX-License-Identifier: MIT
#include "platform/apiret.h"

#include <cerrno>

namespace telmox {

const char* ApiRetName(ApiRet r) {
  switch (r) {
    case ApiRet::Ok: return "Ok";
    case ApiRet::InvalidFunction: return "InvalidFunction";
    case ApiRet::FileNotFound: return "FileNotFound";
    case ApiRet::PathNotFound: return "PathNotFound";
    case ApiRet::TooManyOpenFiles: return "TooManyOpenFiles";
    case ApiRet::AccessDenied: return "AccessDenied";
    case ApiRet::InvalidHandle: return "InvalidHandle";
    case ApiRet::NotEnoughMemory: return "NotEnoughMemory";
    case ApiRet::WriteFault: return "WriteFault";
    case ApiRet::ReadFault: return "ReadFault";
    case ApiRet::GeneralFailure: return "GeneralFailure";
    case ApiRet::SharingViolation: return "SharingViolation";
    case ApiRet::InvalidParameter: return "InvalidParameter";
    case ApiRet::Interrupted: return "Interrupted";
    case ApiRet::BrokenPipe: return "BrokenPipe";
    case ApiRet::SemTimeout: return "SemTimeout";
    case ApiRet::NoChildren: return "NoChildren";
    case ApiRet::ChildNotComplete: return "ChildNotComplete";
    case ApiRet::BadPipe: return "BadPipe";
    case ApiRet::PipeBusy: return "PipeBusy";
    case ApiRet::NoData: return "NoData";
    case ApiRet::PipeNotConnected: return "PipeNotConnected";
    case ApiRet::Timeout: return "Timeout";
  }
  return "Unknown";
}

ApiRet ApiRetFromErrno(int err) {
  switch (err) {
    case 0: return ApiRet::Ok;
    case ENOENT: return ApiRet::FileNotFound;
    case ENOTDIR: return ApiRet::PathNotFound;
    case EMFILE: case ENFILE: return ApiRet::TooManyOpenFiles;
    case EACCES: case EPERM: case EROFS: case EISDIR: return ApiRet::AccessDenied;
    case EBADF: return ApiRet::InvalidHandle;
    case ENOMEM: return ApiRet::NotEnoughMemory;
    case EWOULDBLOCK: return ApiRet::NoData;
    case EPIPE: case ECONNRESET: return ApiRet::BrokenPipe;
    case ENOTCONN: return ApiRet::PipeNotConnected;
    case ECONNREFUSED: return ApiRet::PipeBusy;
    case EINVAL: case ENAMETOOLONG: return ApiRet::InvalidParameter;
    case EINTR: return ApiRet::Interrupted;
    case ECHILD: return ApiRet::NoChildren;
    case ETIMEDOUT: return ApiRet::Timeout;
    case ENOTTY: case ENOSYS: case EOPNOTSUPP: return ApiRet::InvalidFunction;
    default: return ApiRet::GeneralFailure;
  }
}

}  // namespace telmox
