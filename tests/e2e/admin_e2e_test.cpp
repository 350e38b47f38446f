// Administration access and the small daemons with the real binary and the
// real daemons in one sandbox run (dnslan set-up: the LAN bridge br0 and a
// client namespace): SSH logins by key and by password against the stored
// hash, cron reading the generated job files, SNMP queries, a lighttpd
// fetch, avahi answers, and a dynamic DNS update against a small HTTP
// server on the client side with the success hook storing the address.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "e2e_util.h"

namespace {
// A plain substring test. Where a whole line must match, the expected text carries its own
// newlines, as in "\nkey-login-ok\n".
bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// The text between "# name\n" and the next "# " line of the output.
std::string section(const std::string &out, const std::string &name) {
  // The newline after the name keeps "snmp" from finding "snmp-wrong" and "ddns" from finding
  // "ddns-ro".
  size_t at = out.find("# " + name + "\n");
  if (at == std::string::npos) return "";
  // Skips the marker: two characters for "# " and one for the newline, so 7 for "# keys".
  at += name.size() + 3;
  size_t end = out.find("\n# ", at);
  // The + 1 keeps the newline that ends the section's last line, which is why "keys" is compared
  // with "1\n". With no later marker the rest of the output is returned.
  return out.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at);
}

// Runs as one shell session, so later sections build on earlier ones: the password set in
// "setuserpasswd" is what lets the SSH daemon start. A failing command does not stop it, and
// errors join the output, so each section carries its own evidence in status lines and words
// echoed on success. The "# name" lines are what section() searches for; a new step needs one of
// its own, and "# end" closes the last. The busybox marker and the path of the update server's
// script are filled in by the test before the run.
const char script[] = R"SH(
set +e
exec 2>&1
service defaults start >/dev/null 2>&1
ip -n lanclient addr add 192.168.1.2/24 dev eth0
# The system bus for avahi, started while the host's accounts still resolve.
mkdir -p /run/dbus; dbus-daemon --system --fork >/dev/null 2>&1
# Accounts come from the router's own files only.
: > /etc/shadow
ln -sf /tmp/etc/passwd /etc/passwd; ln -sf /tmp/etc/group /etc/group
rm -rf /etc/cron.d /etc/crontab; ln -sf /tmp/cron.d /etc/cron.d
sed -i 's/^passwd:.*/passwd: files/; s/^shadow:.*/shadow: files/; s/^group:.*/group: files/' /etc/nsswitch.conf
# telnetd from busybox-static; syslogd behind a stand-in that records its
# command line and drops "-Z", which busybox's syslogd does not take.
ln -sf @BUSYBOX_STATIC@ /usr/sbin/telnetd
mkdir -p /tmp/bbx; ln -sf /usr/bin/busybox /tmp/bbx/syslogd
cat > /usr/sbin/syslogd <<'STANDIN'
#!/bin/bash
printf '%s\n' "$*" >> /tmp/syslogd.argv
a=(); for x in "$@"; do [ "$x" = -Z ] || a+=("$x"); done
exec /tmp/bbx/syslogd "${a[@]}"
STANDIN
chmod 755 /usr/sbin/syslogd
nvram set telnetd_enable=1
echo '# blocked'; service sshd start; echo status=$?; pidof dropbear || echo none
echo '# setuserpasswd'; service setuserpasswd main admin2 s3cret-Pw; echo status=$?
pidof dropbear >/dev/null && echo dropbear-up
ip netns exec lanclient ssh-keygen -q -t ed25519 -N '' -f /tmp/clientkey
nvram set sshd_authorized_keys="$(cat /tmp/clientkey.pub)" set sshd_passwd_auth=1
echo '# sshd'; service sshd start; echo status=$?
service sshd start >/dev/null; echo status2=$?
SSH="ssh -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o ConnectTimeout=3"
ip netns exec lanclient $SSH -i /tmp/clientkey -o BatchMode=yes root@192.168.1.1 'echo key-login-ok'
printf '#!/bin/sh\necho s3cret-Pw\n' > /tmp/askpass; chmod 755 /tmp/askpass
ip netns exec lanclient env SSH_ASKPASS=/tmp/askpass SSH_ASKPASS_REQUIRE=force DISPLAY=x setsid $SSH -o PubkeyAuthentication=no root@192.168.1.1 'echo pw-login-ok' </dev/null
printf '#!/bin/sh\necho wrong\n' > /tmp/askpass2; chmod 755 /tmp/askpass2
ip netns exec lanclient env SSH_ASKPASS=/tmp/askpass2 SSH_ASKPASS_REQUIRE=force DISPLAY=x setsid $SSH -o PubkeyAuthentication=no -o NumberOfPasswordPrompts=1 root@192.168.1.1 'echo wrong-login-ok' </dev/null
echo '# keys'; grep -c dropbearkey /sandbox/trace
echo '# cron'
nvram set cron_jobs='*/5 * * * * root /bin/true' set reconnect_enable=1 set reconnect_minutes=5 set reconnect_hours=3 set schedule_enable=1 set schedule_hour_time=2 set schedule_minutes=0 set schedule_hours=4 set schedule_weekdays=1-5 set hotss_enable=1 set hotss_operatorid=op1 set hotss_locationid=loc2
service cron start; echo status=$?; sleep 1; pidof cron >/dev/null && echo cron-up; ls /tmp/cron.d
echo '# snmp'
nvram set snmpd_enable=1 set snmpd_syslocation="Server room" set snmpd_syscontact=ops@example.net set snmpd_sysname=orvane set snmpd_rocommunity=public set snmpd_rwcommunity=private
service snmp start; echo status=$?; sleep 0.5
export MIBS=
ip netns exec lanclient snmpget -v2c -c public -t 1 -r 1 192.168.1.1 .1.3.6.1.2.1.1.4.0 .1.3.6.1.2.1.1.5.0 .1.3.6.1.2.1.1.6.0 .1.3.6.1.2.1.1.7.0
echo '# snmp-wrong'
ip netns exec lanclient snmpget -v2c -c wrong -t 1 -r 0 192.168.1.1 .1.3.6.1.2.1.1.5.0
echo '# snmp-set'
ip netns exec lanclient snmpset -v2c -c public -t 1 -r 0 192.168.1.1 .1.3.6.1.2.1.1.5.0 s x
echo '# lighttpd'
nvram set lighttpd_enable=1 set lighttpd_root=/tmp/www set lighttpd_port=81 set lighttpd_sslport=8443 set lighttpd_wan=0
service lighttpd start; echo status=$?; echo hello-www > /tmp/www/index.html; sleep 0.3
ip netns exec lanclient curl -s -m 2 http://192.168.1.1:81/index.html
echo '# mdns'
# avahi-daemon wants its account even when it keeps root.
echo 'avahi:x:105:105::/:/bin/false' >> /tmp/etc/passwd; echo 'avahi:x:105:' >> /tmp/etc/group
rm -rf /etc/avahi/services; ln -sf /tmp/avahi/services /etc/avahi/services
nvram set mdns_enable=1 set router_name=orvane set mdns_domain=local set samba3_enable=1 set mdns_interfaces=br0
service mdns start; echo status=$?; sleep 3
ip netns exec lanclient dig +short +time=1 +tries=2 -p 5353 @192.168.1.1 orvane.local A
ip netns exec lanclient dig +short +time=1 +tries=2 -p 5353 @192.168.1.1 _smb._tcp.local PTR
echo '# ddns'
ip netns exec lanclient python3 /work/ddns_server.py & sleep 0.5
nvram set wan_proto=dhcp set wan_ifname=br0 set wan_ipaddr=192.168.1.1 set ddns_once=1 set ddns_enable=5 set ddns_username_5=duser set ddns_passwd_5=dpass set ddns_hostname_5=home.example.org set ddns_custom_5=192.168.1.2 set ddns_path_5='/nic/update?hostname=%h&myip=%i' set ddns_wan_ip=1 set ddns_ssl=0
service checkwanip main; echo checkwanip=$?
service ddns start; echo status=$?; sleep 4
cat /tmp/ddns_req; echo cache=$(nvram get ddns_cache); stat -c '%a %n' /tmp/ddns/inadyn.conf
echo '# ddns-ro'
service ddns stop; mount -t tmpfs -o ro tmpfs /tmp/ddns
service ddns start; echo status=$?; pidof inadyn || echo no-inadyn
umount /tmp/ddns
echo '# mactelnet'
ln -sf /tmp/mactelnetd.users /etc/mactelnetd.users
nvram set mactelnetd_enable=1 set mactelnetd_passwd=mtpass
service mactelnetd start; echo status=$?; sleep 0.5; stat -c '%a' /tmp/mactelnetd.users
(sleep 2; echo 'echo mt-''login-ok'; sleep 1; echo exit) | ip netns exec lanclient timeout 6 mactelnet -u root -p mtpass 02:00:00:00:00:01 | tr -dc '[:print:]\n' | grep -o 'mt-login-ok' | head -1
echo '# telnet'
ip netns exec lanclient timeout 3 bash -c 'exec 3<>/dev/tcp/192.168.1.1/23; timeout 2 cat <&3' | tr -dc '[:print:]\n'; echo
echo '# syslog'
ip netns exec lanclient socat -u UDP-RECV:514 OPEN:/tmp/remote.log,creat,append & sleep 0.3
nvram set syslogd_enable=1 set syslogd_rem_ip=192.168.1.2 set klogd_enable=0
service syslog start; echo status=$?; sleep 0.5
logger -t admintest hello-remote; sleep 1
cat /tmp/syslogd.argv; cat /tmp/remote.log
echo '# end'
)SH";

// Fills in the script, runs it once in the sandbox and then only inspects what came back: the
// output by section, the log and the command trace. Without a sandbox the test is skipped and does
// not fail.
TEST(AdminE2E, RealDaemonsServeRealClients) {
  std::string why;
  if (!sandbox_available(&why)) GTEST_SKIP() << why;
  std::string out = e2e_tmpdir("admin");
  std::string full = std::string(script);
  // The update server's script is read from the checkout.
  size_t at = full.find("/work/ddns_server.py");
  // 20 is the length of "/work/ddns_server.py". The text must stay in the script as searched for
  // here, because replace throws when find returns npos.
  full.replace(at, 20, std::string(TEST_DATA_DIR) + "/golden/admin/ddns_server.py");
  // Unpacked by scripts/setup.
  std::string bb = std::string(PROJECT_DIR) + "/build/tools/busybox-static/bin/busybox";
  // Checked before the sandbox starts, so a missing tool stops the test with a hint and not with a
  // failed telnet section.
  ASSERT_EQ(access(bb.c_str(), X_OK), 0) << bb << ": run scripts/setup";
  // 16 is the length of the marker, both @ signs included.
  full.replace(full.find("@BUSYBOX_STATIC@"), 16, bb);
  cmd_result r = run_in_sandbox({"bash", "-c", full}, {"--out", out, "--setup", "dnslan", "--link", "ddns_success"});
  // The shell ends with an echo, so this shows that the script ran to its end. Whether a service
  // started is seen from the status lines.
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string &o = r.out;
  std::string messages = slurp(out + "/messages");
  // Prints the whole output of the script with every failure below.
  SCOPED_TRACE(o);

  // "none" is echoed only when pidof finds no dropbear after the start.
  EXPECT_TRUE(contains(section(o, "blocked"), "none")) << "default credentials: no SSH daemon";
  EXPECT_TRUE(contains(section(o, "setuserpasswd"), "dropbear-up")) << "unblocked by the new password";
  std::string sshd = section(o, "sshd");
  EXPECT_TRUE(contains(sshd, "status=0"));
  EXPECT_TRUE(contains(sshd, "status2=0"));
  // BatchMode rules out a password prompt, so this login can only have used the key.
  EXPECT_TRUE(contains(sshd, "\nkey-login-ok\n"));
  // The reverse case: public keys are switched off for the client and the password comes from an
  // askpass script, with setsid taking away the terminal.
  EXPECT_TRUE(contains(sshd, "\npw-login-ok\n"));
  // The same route with a wrong password; the remote echo would show only if the login had
  // succeeded.
  EXPECT_FALSE(contains(sshd, "wrong-login-ok"));
  // Counts the trace lines that name dropbearkey after the password change and two further starts.
  // A second line would mean that a key was generated again.
  EXPECT_EQ(section(o, "keys"), "1\n") << "the stored key is reused";
  std::string trace = slurp(out + "/trace");
  // The password was a command argument of setuserpasswd, so both the log and the trace had a
  // chance to pick it up.
  EXPECT_FALSE(contains(messages, "s3cret-Pw")) << "the password never reaches the log";
  EXPECT_FALSE(contains(trace, "s3cret-Pw")) << "nor the trace";

  std::string cron = section(o, "cron");
  EXPECT_TRUE(contains(cron, "cron-up"));
  // These are file names from the listing of /tmp/cron.d.
  for (const char *f : {"check_ps", "check_schedules", "cron_jobs", "fscheck", "hotss_checkalive", "pppoe_reconnect"})
    EXPECT_TRUE(contains(cron, f)) << f;
  // Cron logs these two texts when it rejects a job file, for its syntax or for its permissions,
  // and it would still be running then. That is why "cron-up" alone is not enough.
  EXPECT_FALSE(contains(messages, "ERROR (Syntax error")) << messages;
  EXPECT_FALSE(contains(messages, "INSECURE MODE")) << messages;

  std::string snmp = section(o, "snmp");
  // The four values asked for are contact, name, location and services, in that order. MIBS is
  // emptied so that the client needs no MIB files.
  EXPECT_TRUE(contains(snmp, "STRING: \"ops@example.net\""));
  EXPECT_TRUE(contains(snmp, "STRING: \"orvane\""));
  EXPECT_TRUE(contains(snmp, "STRING: \"Server room\""));
  EXPECT_TRUE(contains(snmp, "INTEGER: 9"));
  // An SNMP v2c agent does not answer a wrong community, so the client sees a timeout and not an
  // error.
  EXPECT_TRUE(contains(section(o, "snmp-wrong"), "Timeout"));
  // The write is tried with the read-only community.
  EXPECT_TRUE(contains(section(o, "snmp-set"), "noAccess"));
  // snmpd logs this for a configuration line it does not know and starts all the same.
  EXPECT_FALSE(contains(messages, "Unknown token")) << messages;

  // The page is written after the start, into the directory that lighttpd_root names.
  EXPECT_TRUE(contains(section(o, "lighttpd"), "hello-www"));

  std::string mdns = section(o, "mdns");
  EXPECT_TRUE(contains(mdns, "status=0"));
  EXPECT_TRUE(contains(mdns, "192.168.1.1")) << "orvane.local answered";
  // dig prints a space inside a service name as \032; the doubled backslash is C++ escaping.
  EXPECT_TRUE(contains(mdns, "SAMBA\\032on\\032orvane._smb._tcp.local.")) << "the SMB service is announced";

  std::string ddns = section(o, "ddns");
  // checkwanip prints the address on a line of its own, and its exit status follows on the next.
  EXPECT_TRUE(contains(ddns, "192.168.1.1\ncheckwanip=0"));
  // user "duser", password "dpass", in Basic authentication.
  EXPECT_TRUE(contains(ddns, "/nic/update?hostname=home.example.org&myip=192.168.1.1 192.168.1.2 Basic ZHVzZXI6ZHBhc3M="));
  // The cache is read after the update server was asked, so it shows that the success hook, linked
  // into the sandbox as ddns_success, stored the address.
  EXPECT_TRUE(contains(ddns, "cache=192.168.1.1"));
  EXPECT_TRUE(contains(ddns, "600 /tmp/ddns/inadyn.conf"));

  std::string ro = section(o, "ddns-ro");
  // A read-only tmpfs is mounted over /tmp/ddns to make the write fail. Matching three lines at
  // once ties the message, the exit status and the absent daemon to this one start.
  EXPECT_TRUE(contains(ro, "ddns: start failed: cannot write /tmp/ddns/inadyn.conf\nstatus=1\nno-inadyn")) << ro;
  std::string mt = section(o, "mactelnet");
  EXPECT_TRUE(contains(mt, "status=0\n600\n")) << "the users file is 0600";
  // The typed command splits the word with quotes ('mt-''login-ok'), so the terminal's echo of it
  // does not match; only the output of the remote shell does.
  EXPECT_TRUE(contains(mt, "mt-login-ok")) << "a MAC telnet login with the stored password";
  // The raw connection also carries telnet negotiation bytes, which tr removes before the text is
  // compared.
  EXPECT_TRUE(contains(section(o, "telnet"), "login:")) << "the login prompt on port 23";
  std::string syslog = section(o, "syslog");
  EXPECT_TRUE(contains(syslog, "status=0"));
  EXPECT_TRUE(contains(syslog, "\n-Z -L -R 192.168.1.2\n")) << "the command line as given";
  EXPECT_TRUE(contains(syslog, "admintest")) << "the remote log host got the message";
  // logger prints nothing itself, so this text can only come from the file that socat filled in
  // the client's namespace.
  EXPECT_TRUE(contains(syslog, "hello-remote"));
}
}  // namespace
