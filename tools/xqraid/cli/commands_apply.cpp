// apply: the controllers made as a file describes them, with --plan to see first what that takes.
#include <algorithm>
#include <memory>

#include <fmt/format.h>

#include "apply_plan.h"
#include "commands.h"
#include "output.h"

namespace xqraid {

namespace {

// Reads the desired state, compares it with the controllers to get a Plan, and then either prints
// that plan or confirms its deletions and carries it out. The Plan is the state the steps share:
// the printing and JSON helpers read the same object before and after the run, and after it they
// tell the outcome from the status text of its changes. Refused input ends the command before
// confirmation and before any change. The result is shown before a failed run is reported as an
// error.
struct ApplyArgs {
    std::string file;
    bool plan = false;
    bool prune = false;
};

const char *ChangeWords(PlannedChange::Kind kind) {
    switch (kind) {
    case PlannedChange::kDelete: return "delete volume";
    case PlannedChange::kCreate: return "create volume";
    case PlannedChange::kAddSpare: return "add spare";
    case PlannedChange::kPriority: return "rebuild priority";
    case PlannedChange::kStandby: return "standby timer";
    }
    // The switch has no default, so compilers that check enum switches can point out a kind added
    // without words here. A value outside the cases gives an empty text.
    return "";
}

// Matches the status text exactly: a status spelled differently from the one the plan carries
// counts as 0 and raises no error.
size_t Counted(const Plan &plan, const std::string &status) {
    return static_cast<size_t>(std::count_if(plan.changes.begin(), plan.changes.end(),
                                             [&](const PlannedChange &change) { return change.status == status; }));
}

std::string Changes(size_t count) { return fmt::format("{} change{}", count, count == 1 ? "" : "s"); }

void PrintPlan(const Plan &plan, bool planOnly, const std::string &file) {
    if (!plan.changes.empty()) {
        std::vector<std::string> headers = {"CONTROLLER", "CHANGE", "OBJECT", "FROM", "TO"};
        // The STATUS header and each row's status go in at the front under the same condition, so
        // the columns stay aligned.
        if (!planOnly) headers.insert(headers.begin(), "STATUS");
        Table table(headers);
        for (const PlannedChange &change : plan.changes) {
            std::vector<std::string> row = {change.controller, ChangeWords(change.kind), change.object, change.from,
                                            change.to};
            if (!planOnly) row.insert(row.begin(), change.status);
            table.Add(row);
        }
        table.Print(stdout);
    }
    for (const Json &note : plan.notes)
        std::printf("note: %s: %s\n", note["controller"].get<std::string>().c_str(),
                    Escaped(note["note"].get<std::string>()).c_str());
    if (!plan.changes.empty() || !plan.notes.empty()) std::printf("\n");
    // The empty plan must be tested first: its count of done changes, 0, equals its size, so a
    // later branch would say "0 changes made". The last branch has "1 failed" as fixed text, which
    // holds as long as a run stops at its first failure: of 5 changes it may say 2 made, 1 failed,
    // 2 not done.
    if (plan.changes.empty())
        std::printf("nothing to change: the controllers are as %s describes them\n", file.c_str());
    else if (planOnly)
        std::printf("%s pending: xqraid apply %s makes %s\n", Changes(plan.changes.size()).c_str(), file.c_str(),
                    plan.changes.size() == 1 ? "it" : "them");
    else if (Counted(plan, "done") == plan.changes.size())
        std::printf("%s made\n", Changes(plan.changes.size()).c_str());
    else
        std::printf("%s made, 1 failed, %s not done: xqraid apply %s again goes on from here\n",
                    Changes(Counted(plan, "done")).c_str(), Changes(Counted(plan, "not done")).c_str(), file.c_str());
}

Json PlanJson(const Plan &plan, bool planOnly) {
    Json changes = Json::array();
    for (const PlannedChange &change : plan.changes) changes.push_back(ToJson(change));
    // A failed change still counts as pending. With 2 done, 1 failed and 2 not done, changed is
    // true and pending is 3; with --plan all 5 are pending.
    return Json{{"plan", planOnly},
                {"changed", Counted(plan, "done") > 0},
                {"pending", planOnly ? plan.changes.size() : Counted(plan, "not done") + Counted(plan, "failed")},
                {"changes", changes},
                {"notes", plan.notes}};
}

int RunApply(Session &session, const Printer &printer, const ApplyArgs &args) {
    const std::string &file = args.file;
    Plan plan;
    try {
        const DesiredState desired = ReadDesiredState(ReadDesiredFile(args.file));
        plan = MakePlan(session, desired, args.prune);
    } catch (const ApplyRefused &refused) {
        // Programs get the problems as an object too; people read them in the error's lines.
        Json problems = Json::array();
        for (const FieldProblem &problem : refused.problems)
            problems.push_back(Json{{"path", problem.path}, {"message", problem.message}});
        printer.Show({Json{{"plan", args.plan}, {"changed", false}, {"refused", problems}}, nullptr});
        std::string message;
        // Each problem ends with a line break and the next line's "xqraid: ", since the error's
        // printer puts that prefix only before the first line. Two problems thus give three
        // prefixed lines, the last being the refusal.
        for (const FieldProblem &problem : refused.problems)
            message += fmt::format("apply {}: {}: {}\nxqraid: ", file, problem.path, problem.message);
        Fail(kExitUsage, message + fmt::format("apply {}: refused, nothing was changed", file));
    }
    // An empty plan ends here without --plan too, so it asks nothing and exits with success. Only
    // --plan with changes pending returns kExitProblem.
    if (args.plan || plan.changes.empty()) {
        printer.Show({PlanJson(plan, args.plan), [&] { PrintPlan(plan, true, file); }});
        return plan.changes.empty() || !args.plan ? kExitOk : kExitProblem;
    }
    if (plan.Destructive()) {
        std::vector<std::string> deleted;
        for (const PlannedChange &change : plan.changes)
            if (change.kind == PlannedChange::kDelete)
                deleted.push_back(fmt::format("RAID port {} of {}", change.raidPort, change.controller));
        // This form of Confirm never returns on a refusal: it fails instead, so CarryOut is
        // reached only after a yes.
        Confirm(session.Options(),
                fmt::format("apply {}: delete {} (the data on {} is lost)", file, fmt::join(deleted, ", "),
                            deleted.size() == 1 ? "that volume" : "those volumes"));
    }
    const bool whole = CarryOut(session, plan);
    printer.Show({PlanJson(plan, false), [&] { PrintPlan(plan, false, file); }});
    if (!whole) {
        // The search result is used without a test for the end, so CarryOut returning false must
        // mean that some change is marked "failed".
        const auto failed = std::find_if(plan.changes.begin(), plan.changes.end(),
                                         [](const PlannedChange &change) { return change.status == "failed"; });
        Fail(kExitFailed, fmt::format("apply {}: {} of {} on {} failed after {}: {}; apply again to go on", file,
                                      ChangeWords(failed->kind), failed->object, failed->controller,
                                      Changes(Counted(plan, "done")), failed->error));
    }
    return kExitOk;
}

}  // namespace

void AddApplyCommand(CLI::App &app, Commands &commands) {
    // The parser fills these fields after this function has returned, so they live on the heap,
    // and the runner's copy of the pointer keeps them alive until it runs.
    auto apply = std::make_shared<ApplyArgs>();
    CLI::App *applyApp = app.add_subcommand(
        "apply", "Make the controllers as FILE (JSON or YAML) describes them; --plan shows first what that takes");
    applyApp->add_option("FILE", apply->file, "The desired state (- reads standard input); its schema is in the README")
        ->required();
    applyApp->add_flag(
        "--plan", apply->plan,
        "Print the changes and make none: exit 0 when there is nothing to change, 5 when changes are pending");
    applyApp->add_flag("--prune", apply->prune,
                       "Also delete the volumes of the controllers FILE names that FILE does not list (asks first)");
    commands.push_back({applyApp, [apply](Session &s, const Printer &p) { return RunApply(s, p, *apply); }});
}

}  // namespace xqraid
