#pragma once
// The process exit status a run ends with: any ERROR record turns it to 1.
namespace tq {

class AppExitStatus {
public:
    static int get() { return status_; }
    static void set(int status) { status_ = status; }
    static void setFailure() { status_ = 1; }
    static void resetForTests() { status_ = 0; }

private:
    static inline int status_ = 0;
};

}  // namespace tq
