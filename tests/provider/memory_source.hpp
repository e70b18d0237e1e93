// Hydration plans and leases kept in memory, standing in for the virtual file system
// and the state database in provider tests and benchmarks.
#pragma once

#include <zorvel/provider/tree.hpp>

#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace zorvel::provider::test {

namespace fs = std::filesystem;

// Keeps hydration plans and lease rows in memory behind the provider's source and lease
// interfaces. A caller takes the plans, opens a connection, creates a lease and then consumes or
// revokes it. Connections hold only a reference to the source, so they share one row map, one id
// counter and one mutex, and the source must outlive them. Public fields, set beforehand, make
// opening or consuming fail.
struct LeaseRow {
    std::string path;
    bool revoked = false;
    bool consumed = false;
};

// Leases shared by every connection, as rows of one database would be.
class MemorySource final : public ProviderHydrationSource {
public:
    std::vector<ProviderHydrationPlan> plans;
    bool open_fails = false;
    bool leases_expire = false;
    // Runs before each lease is consumed, outside the rows' lock: a slow disk under a commit.
    std::function<void()> before_consume;

    Result<std::vector<ProviderHydrationPlan>>
    hydration_plans_under(const fs::path&, std::string_view) const override {
        return plans;
    }

    Result<std::unique_ptr<ProviderHydrationLeases>> open_leases(const fs::path&) const override {
        if (open_fails)
            return fail(ZorvelError::sqlite("unable to open database file"));
        // The interface makes this method const, yet a connection writes rows, hence the cast. A
        // source must therefore not itself be declared const.
        return std::unique_ptr<ProviderHydrationLeases>(
            new Connection(const_cast<MemorySource&>(*this)));
    }

    std::map<std::int64_t, LeaseRow> rows() const {
        std::lock_guard lock(mutex_);
        return rows_;
    }

private:
    class Connection final : public ProviderHydrationLeases {
    public:
        explicit Connection(MemorySource& source)
            : source_(source) {}

        Result<ProviderHydrationLease> create_lease(const ProviderHydrationPlan& plan,
                                                    const ProviderHydrationLeaseRequest&) override {
            std::lock_guard lock(source_.mutex_);
            // Ids start at 1, so 0 is never a valid lease.
            const std::int64_t id = ++source_.next_id_;
            source_.rows_[id] = LeaseRow{plan.path};
            return ProviderHydrationLease{id, {{"id", id}, {"path", plan.path}}};
        }

        Result<std::optional<ProviderHydrationLease>>
        consume_lease(const ProviderHydrationLeaseUse& use) override {
            // Called before the mutex is taken, so a slow hook does not block other connections.
            if (source_.before_consume)
                source_.before_consume();
            std::lock_guard lock(source_.mutex_);
            auto& row = source_.rows_.at(use.lease_id);
            // A lease works once and only for the path it was created for. Refusal is an empty
            // optional, not an error; an unknown id makes `at` throw.
            if (row.revoked || row.consumed || row.path != use.path || source_.leases_expire)
                return std::optional<ProviderHydrationLease>{};
            row.consumed = true;
            return ProviderHydrationLease{
                use.lease_id, {{"id", use.lease_id}, {"path", use.path}, {"sha256", use.sha256}}};
        }

        Result<void> revoke_lease(std::int64_t id) override {
            std::lock_guard lock(source_.mutex_);
            auto& row = source_.rows_.at(id);
            // A consumed lease stays consumed: revoking it later changes nothing and still
            // succeeds.
            if (!row.consumed)
                row.revoked = true;
            return {};
        }

    private:
        MemorySource& source_;
    };

    mutable std::mutex mutex_;
    std::int64_t next_id_ = 0;
    std::map<std::int64_t, LeaseRow> rows_;
};

} // namespace zorvel::provider::test
