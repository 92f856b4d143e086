// The system's own code for why a call failed, kept beside a contract's
// result so that a driver can say why, and its text for people.
// Filled by: posix/ (errno), windows/ (GetLastError, the one place that
// maps Windows' codes). Used by: datomark-number, datomark-fat, datomark-zip,
// datomark-cab.
#pragma once

struct sys_error {
    int code;
};

[[nodiscard]] const char *sys_error_text(sys_error error) noexcept;
