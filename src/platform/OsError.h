#pragma once

#include <QString>

#include <cstdint>

// Win32 error codes of the meanings the program branches on. The model keeps
// these numbers: they are printed in messages and tested by callers.
namespace Win32 {
constexpr uint32_t ERROR_SUCCESS = 0;
constexpr uint32_t ERROR_FILE_NOT_FOUND = 2;
constexpr uint32_t ERROR_PATH_NOT_FOUND = 3;
constexpr uint32_t ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr uint32_t ERROR_ACCESS_DENIED = 5;
constexpr uint32_t ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr uint32_t ERROR_NOT_SAME_DEVICE = 17;
constexpr uint32_t ERROR_WRITE_PROTECT = 19;
constexpr uint32_t ERROR_SHARING_VIOLATION = 32;
constexpr uint32_t ERROR_BAD_NETPATH = 53;
constexpr uint32_t ERROR_UNEXP_NET_ERR = 59;
constexpr uint32_t ERROR_FILE_EXISTS = 80;
constexpr uint32_t ERROR_INVALID_PARAMETER = 87;
constexpr uint32_t ERROR_DISK_FULL = 112;
constexpr uint32_t ERROR_DIR_NOT_EMPTY = 145;
constexpr uint32_t ERROR_ALREADY_EXISTS = 183;
constexpr uint32_t ERROR_FILENAME_EXCED_RANGE = 206;
constexpr uint32_t ERROR_FILE_TOO_LARGE = 223;
constexpr uint32_t ERROR_DIRECTORY = 267;
constexpr uint32_t ERROR_OPERATION_ABORTED = 995;
constexpr uint32_t ERROR_IO_DEVICE = 1117;
constexpr uint32_t ERROR_LOGON_FAILURE = 1326;
constexpr uint32_t ERROR_CANT_RESOLVE_FILENAME = 1921;
// Codes of errno values without a Win32 counterpart carry the errno in the
// low bits, with bit 29 set as Windows reserves it for application codes.
constexpr uint32_t APPLICATION_BIT = 0x20000000u;
} // namespace Win32

// Maps errno to the Win32 code of the same meaning. For ENOENT, a path lets
// the caller tell a missing item (2) from a missing parent folder (3).
uint32_t Win32CodeFromErrno(int err, const char* path = nullptr);

// The system's text for an errno ("No such file or directory"); empty for an
// unknown value.
QString ErrnoText(int err);

// The system's text for a Win32 code of the table above, taken from the errno
// it stands for; empty when the code has no errno behind it.
QString Win32ErrorText(uint32_t code);

// The calling thread's last error, as Win32's GetLastError keeps it.
uint32_t GetLastError();
void SetLastError(uint32_t code);

// Reads errno at once, maps it, stores the code as the last error together
// with the errno's own text, and returns the code.
uint32_t CaptureLastError(const char* path = nullptr);
// Stores code as the last error with the errno's own text; returns code.
uint32_t SetLastErrno(int err, uint32_t code);

// The text that belongs to the last error: the captured errno's own text when
// the code came from CaptureLastError, else Win32ErrorText of the code.
QString GetLastErrorText();
