// The desktop shell's entry point.
#include <cstdio>
#include <cstdlib>

#include "config/app_config.h"
#include "src/main/data_folder.h"
#include "src/main/startup.h"
#include "vtl/fw/app.h"

int main(int argc, char** argv) {
  using namespace vtl::desktop;
  remember_arguments(argc, argv);
  read_start_settings_early();

  vtl::fw::EmbeddedAssetTable assets = make_embedded_assets();
  // The context is built on a thread of its own, with an 8 MiB stack.
  auto context =
      build_context_on_thread([&assets] { return build_app_context(std::move(assets)); });
  if (!context.ok()) {
    std::fprintf(stderr, "%s\n", context.error().c_str());
    return 101;
  }
  // One shell per engine home: the single-instance identity follows the identifier.
  context->config.identifier =
      instance_identifier(context->config.identifier, custom_engine_home());

  auto app = vtl::fw::build_app(make_app_spec(std::move(context).value()));
  if (!app.ok()) {
    std::fprintf(stderr, "the desktop shell could not start: %s\n", app.error().c_str());
    return 101;
  }
  app.value()->run(on_run_event);
}
