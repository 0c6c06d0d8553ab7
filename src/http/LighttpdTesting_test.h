// lighttpd on 127.0.0.1 for the updater's tests: a plain and a TLS port
// (a certificate from a test authority the test makes) serving a folder
// the test writes. Test code only.
#pragma once

#include <sys/stat.h>

#include <string>

#include "net/SSLTestPKI_test.h"
#include "net/SSLTestProcess_test.h"
#include "support/LoopbackPeer.h"
#include "support/Wait.h"

namespace updatetest {

// lighttpd serving the folder www/ on a plain and a TLS port.
class Lighttpd {
 public:
  Lighttpd() {
    m_binary = wztest::findProgram("lighttpd");
    if (m_binary.empty()) return;
    const std::string dir = m_dir.path();
    mkdir((dir + "/www").c_str(), 0755);
    ssltest::X509Ptr leaf =
        m_ca.issue(ssltest::serverSpec("127.0.0.1", {"localhost"}, {"127.0.0.1"}));
    m_dir.write("server.pem", m_ca.chainPEM(leaf.get()));
    m_dir.write("server.key", ssltest::pemOf(ssltest::serverKey()));
    m_plain = wztest::freeLoopbackPort();
    m_tls = wztest::freeLoopbackPort();
    const std::string config =
        "server.document-root = \"" + dir + "/www\"\n"
        "server.bind = \"127.0.0.1\"\nserver.port = " + std::to_string(m_plain) + "\n"
        "server.errorlog = \"" + dir + "/error.log\"\n"
        "server.modules = (\"mod_openssl\")\n"
        "mimetype.assign = (\".xml\" => \"application/rss+xml\", "
        "\".tar\" => \"application/x-tar\", \".html\" => \"text/html\")\n"
        "$SERVER[\"socket\"] == \"127.0.0.1:" + std::to_string(m_tls) +
        "\" { ssl.engine = \"enable\" ssl.pemfile = \"" + dir + "/server.pem\" ssl.privkey = \"" +
        dir + "/server.key\" }\n";
    if (!m_process.start({m_binary, "-D", "-f", m_dir.write("lighttpd.conf", config)})) return;
    // A server that could not start (a module missing) ends at once.
    m_ready = wztest::waitUntil([&] {
      return m_process.waitForEnd(0) ||
             (wztest::acceptsOnLoopback(m_plain) && wztest::acceptsOnLoopback(m_tls));
    }, 20) && !m_process.waitForEnd(0);
  }

  bool installed() const { return !m_binary.empty(); }
  bool ready() const { return m_ready; }
  void write(const std::string& name, const std::string& bytes) { m_dir.write("www/" + name, bytes); }
  std::string url(const std::string& name, bool tls = true) const {
    return std::string(tls ? "https" : "http") + "://127.0.0.1:" +
           std::to_string(tls ? m_tls : m_plain) + "/" + name;
  }
  ssltest::Authority& authority() { return m_ca; }

 private:
  std::string m_binary;
  ssltest::TempDir m_dir;
  ssltest::Authority m_ca;
  ssltest::ChildProcess m_process;
  uint16_t m_plain = 0, m_tls = 0;
  bool m_ready = false;
};

}  // namespace updatetest
