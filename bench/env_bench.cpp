// The workspace env overview over 100 contracts of 50 variables each.
#include <zorvel/env/contract.hpp>
#include <zorvel/env/overview.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <benchmark/benchmark.h>

namespace {

using namespace zorvel::env;

EnvContract contract_of(int project) {
    EnvContract contract{.schema_version = 1,
                         .project = "p" + std::to_string(project),
                         .variables = {},
                         .commands = {},
                         .generated_from = {}};
    for (int v = 0; v < 50; ++v) {
        const std::string name = "VAR_" + std::to_string(v);
        EnvSource source = v % 3 == 0   ? EnvSource{LocalEncrypted{name}}
                           : v % 3 == 1 ? EnvSource{PlainDefault{"x"}}
                                        : EnvSource{ExternalVault{"doppler", name}};
        contract.variables.push_back({name, v % 2 == 0, v % 3 != 1, source, std::nullopt});
    }
    contract.commands.push_back({"dev", "run", {"VAR_0", "VAR_1", "VAR_2"}});
    return contract;
}

void BM_workspace_env_overview(benchmark::State& state) {
    zorvel::test::TempDir ws;
    std::vector<std::string> projects;
    for (int p = 0; p < 100; ++p) {
        const std::string name = "project-" + std::to_string(p);
        if (!save_env_contract(ws.path() / name, contract_of(p)))
            state.SkipWithError("cannot write contract");
        ws.write(name + "/.zorvel/vault-local/VAR_0.age", "");
        projects.push_back(name);
    }
    for (auto _ : state) {
        auto overview = workspace_env_overview(ws.path(), projects);
        benchmark::DoNotOptimize(overview);
    }
}

BENCHMARK(BM_workspace_env_overview)->Unit(benchmark::kMillisecond);

} // namespace
