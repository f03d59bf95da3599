// The Redfish tree's parts on their own (and so under the sanitizers): the accounts file and what it
// refuses, logins and their lockout, sessions, the tree built from a snapshot of the simulator, and the
// StorageDevice events between two snapshots.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "accounts.h"
#include "common/temp_folder.h"
#include "messages.h"
#include "session.h"
#include "sim_platform.h"
#include "snapshot.h"
#include "tree.h"

namespace {

using namespace xqraid;
using namespace xqraid::redfish;

// "secret" hashed with SHA-512 (openssl passwd -6 -salt testsalt secret).
const std::string kHash =
    "$6$testsalt$51yaaBMXXXt5vK522YOlIMZ267vqHtMIzc2klcsu3EEv/bkRDU9g3UmkypXf.NvlpPpIPK1nX5zdbCeJBiQbB/";

// The static counter gives each call its own file (accounts1, accounts2 and so on), so one folder
// can hold many at once. The mode is set by chmod after writing, so the umask has no part in it.
std::string AccountsFile(const TempFolder &folder, const std::string &text, mode_t mode = 0600) {
    static int made = 0;
    const std::string path = folder.File("accounts" + std::to_string(++made), text);
    ::chmod(path.c_str(), mode);
    return path;
}

TEST(RedfishAccounts, TheFileAndWhatItRefuses) {
    TempFolder folder;
    // A comment, a blank line, a CRLF ending and a plain one in a single file: the count of 2
    // shows the first two lines are skipped, and the first role must be recognised despite the
    // carriage return after it.
    const std::vector<Account> accounts = ReadAccounts(AccountsFile(
        folder, "# who may log in\n\nadmin:" + kHash + ":Administrator\r\nviewer:" + kHash + ":ReadOnly\n"));
    ASSERT_EQ(accounts.size(), 2u);
    EXPECT_EQ(accounts[0].name, "admin");
    EXPECT_EQ(accounts[0].role, Role::Administrator);
    EXPECT_EQ(accounts[1].role, Role::ReadOnly);

    // Each pair is a file's text and words its refusal must contain, so an entry refused for
    // another reason than its own fails the test.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"admin:secret:Administrator\n", "crypt(3)"},                          // a clear password
        {"admin:$1$salt$abcdefghijklmnopqrstuv:Administrator\n", "crypt(3)"},  // MD5 crypt is too weak
        {"admin:" + kHash + ":Operator\n", "the role"},
        {"admin:" + kHash + "\n", "NAME:HASH:ROLE"},
        {"ad min:" + kHash + ":ReadOnly\n", "the name"},
        {"a:" + kHash + ":ReadOnly\na:" + kHash + ":ReadOnly\n", "twice"},
        {"# nobody\n", "no account"},
    };
    for (const auto &[text, words] : refused) {
        SCOPED_TRACE(text);
        try {
            ReadAccounts(AccountsFile(folder, text));
            ADD_FAILURE() << "taken";
        } catch (const ToolError &error) {
            EXPECT_EQ(error.code, kExitUsage);
            EXPECT_NE(error.message.find(words), std::string::npos) << error.message;
        }
    }
    // The line itself is valid, as the one accepted above, so only the mode 0640 can be the cause
    // of this refusal.
    try {
        ReadAccounts(AccountsFile(folder, "admin:" + kHash + ":Administrator\n", 0640));
        ADD_FAILURE() << "a file others may read was taken";
    } catch (const ToolError &error) {
        EXPECT_NE(error.message.find("0600"), std::string::npos) << error.message;
    }
}

TEST(RedfishAccounts, LoginsLockoutAndSessions) {
    Accounts accounts({{"admin", kHash, Role::Administrator}, {"viewer", kHash, Role::ReadOnly}});
    EXPECT_EQ(accounts.Check("admin", "secret").result, Login::Result::Ok);
    EXPECT_EQ(accounts.Check("admin", "Secret").result, Login::Result::Wrong);
    EXPECT_EQ(accounts.Check("nobody", "secret").result, Login::Result::Wrong);
    EXPECT_EQ(accounts.Check("viewer", "secret").role, Role::ReadOnly);

    // A right password resets the count; the threshold's failures in a row lock the account, the right
    // password then included, and only that account.
    for (unsigned i = 0; i + 1 < Accounts::kLockoutThreshold; ++i) accounts.Check("viewer", "wrong");
    // One failure short of the threshold has gone before, so this login must still be accepted.
    EXPECT_EQ(accounts.Check("viewer", "secret").result, Login::Result::Ok);
    for (unsigned i = 0; i < Accounts::kLockoutThreshold; ++i) accounts.Check("viewer", "wrong");
    EXPECT_TRUE(accounts.Locked("viewer"));
    EXPECT_EQ(accounts.Check("viewer", "secret").result, Login::Result::Locked);
    EXPECT_FALSE(accounts.Locked("admin"));

    // One successful login can open several sessions. The second one opened below gets a token of
    // its own, and stays open when the first is closed.
    const Login login = accounts.Check("admin", "secret");
    const std::optional<redfish::Session> session = accounts.Open(login);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->token.size(), 64u);
    EXPECT_NE(session->token, accounts.Open(login)->token);
    EXPECT_EQ(accounts.CheckToken(session->token).user, "admin");
    EXPECT_EQ(accounts.CheckToken(session->token).sessionId, session->id);
    // The token without its first character, 63 of 64, must not pass as a match.
    EXPECT_EQ(accounts.CheckToken(session->token.substr(1)).result, Login::Result::Wrong);
    EXPECT_TRUE(accounts.Close(session->id));
    EXPECT_EQ(accounts.CheckToken(session->token).result, Login::Result::Wrong);
    // The id went with the first Close, so closing it again reports that there was nothing to
    // close.
    EXPECT_FALSE(accounts.Close(session->id));
}

// A session on the simulator without a service around it. Both imported namespaces have a Session,
// so the name must be qualified here. The options are declared before the session and so are
// destroyed after it.
struct Simulated {
    Simulated() {
        global.simulate = true;
        session = std::make_unique<xqraid::Session>(global);
    }
    // Returns a state of its own each time, so a test can take one, change the simulator, take
    // another and compare the two. The flag ok is set by hand, as no service refreshes this state.
    ServedState Take() {
        ServedState state;
        state.snapshot = TakeSnapshot(*session, true);
        state.ok = true;
        return state;
    }
    GlobalOptions global;
    std::unique_ptr<xqraid::Session> session;
};

TEST(RedfishTree, ResourcesByTheirStableNames) {
    Simulated sim;
    const ServedState state = sim.Take();
    const std::vector<Account> accounts = {{"admin", kHash, Role::Administrator}};
    TreeInput input;
    // The input holds only pointers to the state and the accounts, so both must outlive it.
    input.state = &state;
    input.host = "host1";
    input.accounts = &accounts;
    const std::string storage = "/redfish/v1/Systems/host1/Storage/sata-a-1";
    const std::optional<Json> body = Resource(input, storage);
    ASSERT_TRUE(body);
    EXPECT_EQ((*body)["Id"], "sata-a-1");
    EXPECT_EQ((*body)["Drives@odata.count"], 4) << "the empty disk port 4 has no drive";
    EXPECT_TRUE(Resource(input, storage + "/Drives/sata-a-1-disk-3"));
    // Near misses: the empty port 4, a port 5 past the last one, a second volume, another host and
    // another version. The sata-a-0 paths use the number of the slot name sata-a:0, while the tree
    // calls that controller sata-a-1.
    for (const std::string &absent :
         {storage + "/Drives/sata-a-1-disk-4", storage + "/Drives/sata-a-1-disk-5", storage + "/Drives/sata-a-0-disk-0",
          storage + "/Volumes/sata-a-1-volume-1", std::string("/redfish/v1/Systems/other"),
          std::string("/redfish/v1/Systems/host1/Storage/sata-a-0"), std::string("/redfish/v2")})
        EXPECT_FALSE(Resource(input, absent)) << absent;
    // The way back from a path to what a change needs: sata-a-1 leads to the controller whose slot
    // name is sata-a:0, and volume-0 to volume 0.
    const Located located = Locate(state, "host1", storage + "/Volumes/sata-a-1-volume-0");
    ASSERT_NE(located.controller, nullptr);
    EXPECT_EQ(located.controller->name, "sata-a:0") << "the slot name the change procedures take";
    EXPECT_EQ(located.volume, 0);
    EXPECT_EQ((*Resource(input, storage + "/Volumes/sata-a-1-volume-0"))["RAIDType"], "RAID1");
}

// Keeps the order of the events, so comparing the result with a list also checks which message
// comes first.
std::vector<std::string> Keys(const std::vector<Message> &events) {
    std::vector<std::string> keys;
    for (const Message &event : events) keys.push_back(event.id);
    return keys;
}

TEST(RedfishEvents, TheStorageDeviceMessagesOfAChange) {
    Simulated sim;
    // Carries the controllers reported as gone from one StorageEvents call to the next, so the
    // order of the calls below matters.
    std::set<std::string> gone;
    const ServedState first = sim.Take();
    EXPECT_EQ(Keys(StorageEvents(nullptr, first, "h", gone)), std::vector<std::string>{"DrivePredictiveFailure"})
        << "without a before: what is wrong now (the failing HDD of the built-in machine)";
    // The same state on both sides gives no events: the failing HDD reported above is not told
    // again while nothing changes.
    EXPECT_TRUE(StorageEvents(&first, first, "h", gone).empty());

    // RAID port 0, slot 1: hence disk-1 as the origin of the first event below and volume-0 among
    // the arguments of the second.
    sim.session->Simulator()->FindDrive("sim0")->GetController()->FailMember(0, 1);
    const ServedState failed = sim.Take();
    const std::vector<Message> events = StorageEvents(&first, failed, "h", gone);
    EXPECT_EQ(Keys(events), (std::vector<std::string>{"DriveFailure", "VolumeDegraded"}));
    EXPECT_EQ(events[0].origin, "/redfish/v1/Systems/h/Storage/sata-a-1/Drives/sata-a-1-disk-1");
    EXPECT_EQ(events[0].severity, "Critical");
    EXPECT_EQ(events[1].args, (std::vector<std::string>{"sata-a-1-volume-0", "sata-a-1"}));

    // A controller gone, back, and one that is merely new.
    ServedState without = failed;
    // Taking the first controller out of a copy stands for its loss, with no need to change the
    // simulator.
    without.snapshot.controllers.erase(without.snapshot.controllers.begin());
    EXPECT_EQ(Keys(StorageEvents(&failed, without, "h", gone)).front(), "ControllerFailure");
    EXPECT_EQ(Keys(StorageEvents(&without, failed, "h", gone)).front(), "ControllerOK");
    // The same two states as in the call before, which answered ControllerOK. Only the set
    // differs: the controller was taken off it when it came back, so now it counts as new. Other
    // events may still come, hence the count of this one key.
    const std::vector<std::string> again = Keys(StorageEvents(&without, failed, "h", gone));
    EXPECT_EQ(std::count(again.begin(), again.end(), "ControllerOK"), 0) << "a new controller is no controller back";
}

}  // namespace
