#pragma once
// A real SMTP server on loopback for the mail tests: tests/support/smtp_peer.py on Debian's
// aiosmtpd, run with /usr/bin/python3. STARTTLS with the certificate, AUTH only over TLS and only
// for the one account, a chosen recipient refused with 550; every accepted message is saved as
// <n>.eml (with the envelope and whether the session logged in, as X- header lines first) in a
// folder of its own. It stops when the object goes.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace marlox::test {

class SmtpPeer {
public:
    struct Options {
        std::filesystem::path CertFile, KeyFile;
        std::string User, Password;
        std::string Refused;  ///< a recipient answered with 550
        bool Plain = false;   ///< no TLS and no AUTH (a local relay)
    };
    /// Starts the server and waits for its port; throws std::runtime_error when it cannot start.
    SmtpPeer(const Options& options, const std::filesystem::path& folder);
    ~SmtpPeer();
    SmtpPeer(const SmtpPeer&) = delete;
    SmtpPeer& operator=(const SmtpPeer&) = delete;

    int Port() const noexcept { return port_; }
    /// The messages accepted so far, in order, each as saved.
    std::vector<std::string> Messages() const;

private:
    std::filesystem::path folder_;
    pid_t pid_ = -1;
    int stdin_ = -1;
    int port_ = 0;
};

}  // namespace marlox::test
