/*
 * Builds small certificate hierarchies by running the openssl tool on files that share an
 * authority's base path in the scratch folder. The constructor writes the configuration and makes
 * the authority's key and certificate. Issue, Revoke and Crl then run against that configuration
 * and its database. OcspResponder serves the same database from a child process, so certificates
 * and revocations it should know about must be made before it starts. Exit codes are mostly
 * checked with EXPECT, so a failed step marks the test as failed but lets it go on.
 */
#pragma once
// Certificate authorities for tests, made with the openssl tool in the case's scratch folder:
// a root or an intermediate with its own database (which `openssl ocsp` answers from), leaf
// certificates issued with the extensions a case asks for, revocations and revocation lists;
// and an OCSP responder (`openssl ocsp`) on a port it chooses itself.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kestrel/platform/generic/tests/TlsTestServer.h"

namespace tlstest {

// A file that is missing or cannot be opened gives an empty string and no error. OcspResponder
// relies on this while it waits for its log to fill.
inline std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces earlier content. The stream is closed on return, so an openssl process started next
// reads the whole text.
inline void WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

class TestAuthority {
public:
    // A root authority, or one that `parent` issues (an intermediate), whose key may be used
    // as `keyUsage` says.
    TestAuthority(const ScratchFolder& dir, const std::string& name, TestAuthority* parent = nullptr,
                  const std::string& keyUsage = "keyCertSign,cRLSign")
        : dir_(dir), name_(name) {
        const std::string base = dir / name;
        // The database has to exist before the first `openssl ca` run, even though it starts out
        // empty.
        WriteText(base + ".index", "");
        // Serials are hexadecimal and name the copies that `openssl ca` drops into the shared
        // folder. A root's copies start at 01.pem and an intermediate's at 1000.pem, which keeps
        // the two sets apart.
        WriteText(base + ".serial", parent ? "1000\n" : "01\n");
        WriteText(base + ".crlnumber", "01\n");
        // The policy asks for nothing but a common name, and unique_subject = no lets one
        // authority issue several certificates for the same name.
        WriteText(base + ".cnf", "[ca]\ndefault_ca = own\n[own]\ndatabase = " + base + ".index\nnew_certs_dir = " +
                                     dir.path() + "\nserial = " + base + ".serial\ncrlnumber = " + base +
                                     ".crlnumber\ncertificate = " + base + ".crt\nprivate_key = " + base +
                                     ".key\ndefault_md = sha256\ndefault_days = 30\ndefault_crl_days = 2\n"
                                     "policy = any\nunique_subject = no\n[any]\ncommonName = supplied\n");
        const std::string caExtensions = "basicConstraints=critical,CA:TRUE\nkeyUsage=critical," + keyUsage + "\n";
        if (parent) {
            // The parent signs this certificate as it would a leaf; only the CA extensions make it
            // an authority.
            own = parent->Issue(name, caExtensions);
            // The configuration above names fixed files, but Issue numbers its output. With parent
            // "root" and name "mid", root-mid-1.crt becomes mid.crt, and `own` is then set to the
            // new paths.
            std::rename(own.cert.c_str(), (base + ".crt").c_str());
            std::rename(own.key.c_str(), (base + ".key").c_str());
            own = {base + ".crt", base + ".key"};
        } else {
            own = {base + ".crt", base + ".key"};
            // EXPECT and not ASSERT, because a fatal assertion returns from the function, which
            // googletest does not allow in a constructor or in one that returns a value, such as
            // Issue.
            EXPECT_EQ(0, RunQuiet({"openssl",
                                   "req",
                                   "-x509",
                                   "-newkey",
                                   "ec",
                                   "-pkeyopt",
                                   "ec_paramgen_curve:prime256v1",
                                   "-nodes",
                                   "-keyout",
                                   own.key,
                                   "-out",
                                   own.cert,
                                   "-subj",
                                   "/CN=" + name,
                                   "-addext",
                                   "basicConstraints=critical,CA:TRUE",
                                   "-addext",
                                   "keyUsage=critical," + keyUsage,
                                   "-days",
                                   "30"},
                                  base + ".log"));
        }
    }

    // A certificate for `name` with the extension lines given; `from` and `until` (YYYYMMDDhhmmssZ)
    // set its validity; outside the database, the responder does not know it.
    Certificate Issue(const std::string& name, const std::string& extensions, const std::string& from = "",
                      const std::string& until = "", bool recorded = true) {
        // Issuer, subject and a running number form the file name, so two certificates for the
        // same name get separate files, such as root-leaf-1 and root-leaf-2.
        const std::string base = dir_ / (name_ + "-" + name + "-" + std::to_string(++issued_));
        Certificate c{base + ".crt", base + ".key"};
        WriteText(base + ".ext", "[ext]\n" + extensions);
        EXPECT_EQ(0, RunQuiet({"openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                               "-nodes", "-keyout", c.key, "-out", base + ".csr", "-subj", "/CN=" + name},
                              base + ".log"));
        std::vector<std::string> args;
        // `openssl ca` signs and enters the certificate in the index. `openssl x509 -req` signs
        // with the same key but leaves the index alone, and takes its serial from the counter: the
        // third certificate issued gets 5003.
        if (recorded) {
            args = {"openssl",  "ca",          "-batch",      "-notext", "-config", dir_ / (name_ + ".cnf"),
                    "-extfile", base + ".ext", "-extensions", "ext",     "-in",     base + ".csr",
                    "-out",     c.cert};
            // The dates come as a pair, chosen by `from` alone, and apply to recorded certificates
            // only. Otherwise the validity is 30 days from now.
            if (!from.empty()) args.insert(args.end(), {"-startdate", from, "-enddate", until});
        } else {
            args = {"openssl",
                    "x509",
                    "-req",
                    "-in",
                    base + ".csr",
                    "-CA",
                    own.cert,
                    "-CAkey",
                    own.key,
                    "-set_serial",
                    std::to_string(5000 + issued_),
                    "-extfile",
                    base + ".ext",
                    "-extensions",
                    "ext",
                    "-days",
                    "30",
                    "-out",
                    c.cert};
        }
        EXPECT_EQ(0, RunQuiet(args, base + ".sign.log")) << ReadText(base + ".sign.log");
        return c;
    }

    // Changes the entry in the index. A list made earlier or a responder already running does not
    // show it, so revoke first.
    void Revoke(const Certificate& c) {
        EXPECT_EQ(0, RunQuiet({"openssl", "ca", "-config", dir_ / (name_ + ".cnf"), "-revoke", c.cert},
                              dir_ / (name_ + ".revoke.log")));
    }

    // The authority's revocation list now: PEM, or DER.
    std::string Crl(bool der = false) {
        const std::string pem = dir_ / (name_ + ".crl");
        // Each call makes a new list with the next number from the crlnumber file, valid for two
        // days.
        EXPECT_EQ(0, RunQuiet({"openssl", "ca", "-config", dir_ / (name_ + ".cnf"), "-gencrl", "-out", pem},
                              dir_ / (name_ + ".crl.log")));
        if (!der) return ReadText(pem);
        RunQuiet({"openssl", "crl", "-in", pem, "-outform", "DER", "-out", pem + ".der"}, dir_ / (name_ + ".der.log"));
        return ReadText(pem + ".der");
    }

    std::string Der() const {
        const std::string out = dir_ / (name_ + ".der");
        RunQuiet({"openssl", "x509", "-in", own.cert, "-outform", "DER", "-out", out}, out + ".log");
        return ReadText(out);
    }

    std::string Index() const { return dir_ / (name_ + ".index"); }

    Certificate own;

private:
    // Held by reference, so the scratch folder must outlive the authority.
    const ScratchFolder& dir_;
    std::string name_;
    int issued_ = 0;
};

// A loopback port free now, for a server started later (the responder reads its database only
// when it starts, so the certificates that name it are issued first).
inline uint16_t FreeLoopbackPort() {
    uint16_t port = 0;
    // The listener gets a port from the system and is closed at once, so that the later server can
    // bind the same number.
    int fd = ListenOnLoopback(&port);
    if (fd >= 0) ::close(fd);
    return port;
}

inline std::string OcspUrl(uint16_t port) { return "http://127.0.0.1:" + std::to_string(port) + "/"; }

// `openssl ocsp` answering from an authority's database as it is when it starts, signed by
// `signer`, on `port`.
class OcspResponder {
public:
    OcspResponder(const ScratchFolder& dir, const TestAuthority& ca, const Certificate& signer, uint16_t port)
        : log_(dir / "ocsp.out") {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Must follow the redirection of output 1: errors then go to the same log, while in the
        // other order they would go to the test's own output.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        std::vector<std::string> args = {
            "openssl",     "ocsp",      "-index",   ca.Index(),  "-port", std::to_string(port),
            "-CA",         ca.own.cert, "-rsigner", signer.cert, "-rkey", signer.key,
            "-ignore_err", "-nmin",     "60"};
        std::vector<char*> argv;
        // The pointers lead into the strings of `args`, which must not change or go away before
        // the spawn.
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, "openssl", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        auto until = std::chrono::steady_clock::now() + kPatience;
        // Leaves port_ at 0 if the spawn failed or no port was announced in time.
        while (pid_ > 0 && port_ == 0 && std::chrono::steady_clock::now() < until) {
            std::string text = ReadText(log_);
            auto at = text.find("ACCEPT ");
            auto colon = at == std::string::npos ? at : text.find("]:", at);
            // From "ACCEPT [::]:41234 PID=7" this takes the digits after "]:". The space behind
            // them must already be there, or a half-written line could be read as port 412.
            if (colon != std::string::npos && text.find(' ', colon) != std::string::npos)
                port_ = static_cast<uint16_t>(std::stoi(text.substr(colon + 2)));
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~OcspResponder() { Stop(); }
    void Stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
            // Makes a second Stop, such as the destructor's after an explicit one, do nothing. The
            // process id may by then belong to another process.
            pid_ = -1;
        }
    }
    uint16_t port() const { return port_; }

private:
    std::string log_;
    pid_t pid_ = -1;
    uint16_t port_ = 0;
};

}  // namespace tlstest
