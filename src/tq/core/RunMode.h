#pragma once
// What kind of run this process is making: decided once by each program's main from its
// command line, and only read everywhere else. In a dry run nothing outside the process is
// changed (Azure, the controller, S3, the account folders); a revert undoes an earlier
// switch-over. The dry-run switches the layers expose (SwitchTraffic::DryRun,
// Terraform::getDryRun, Globals, the clients' getDryRun) are views of this one value.
namespace tq {

struct RunMode {
    bool dryRun = false;
    bool revert = false;

    // The process's run mode; both off until a program decides it.
    static constexpr const RunMode& current() { return current_; }
    // The one setter: each program's main, right after its command line is read (tests too).
    static void decide(const RunMode& mode) { current_ = mode; }
    // Test support: back to a fresh process's run mode.
    static void resetForTests() { current_ = RunMode{}; }

private:
    static RunMode current_;
};

inline RunMode RunMode::current_{};

}  // namespace tq
