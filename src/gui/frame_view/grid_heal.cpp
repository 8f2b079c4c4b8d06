#include "gui/frame_view/grid_heal.h"

#include "base/log.h"
#include "defects/inpaint.h"
#include "gui/frame_view/roll_grid_work.h"
#include "gui/heal/heal_images.h"
#include "gui/roll/roll_session.h"
#include "gui/services/background_threads.h"
#include "gui/services/job.h"

#include <algorithm>
#include <map>
#include <memory>
#include <utility>

namespace ostrel::gui {
namespace {

using HealJob = GuiJob<std::optional<RgbaImage>>;

// A repair under way, known by the registry and the name its stand-in was
// uploaded under and by the stand-in's upload: a rebuilt overlay uploads a
// new stand-in, so a patch that comes for an older one is dropped.
struct PendingHeal {
  std::weak_ptr<TextureRegistry> registry;
  uint64_t generation = 0;
  HealJob job;
};

// Interface thread only. The overlays cannot hold the repairs themselves:
// they are values the roll's maps copy and replace freely.
std::map<std::pair<const TextureRegistry*, std::string>, PendingHeal>& pending_heals() {
  static std::map<std::pair<const TextureRegistry*, std::string>, PendingHeal> pending;
  return pending;
}

}  // namespace

std::optional<RgbaImage> heal_patch_image(HealInputs inputs) {
  const size_t w = inputs.width, h = inputs.height;
  HealBuffers::Lent repaired = inputs.buffers.lend(w * h * 3);
  if (!repair_picture_into(*repaired, inputs.rgb, inputs.repair, w, h, inputs.repair_due, inputs.spots))
    return std::nullopt;
  return masked_picture(*repaired, inputs.repair, w, h, {0, 0, w, h});
}

TextureHandle start_grid_heal(TextureRegistry& textures, const std::string& name, HealInputs inputs,
                              const RepaintHandle& repaint) {
  auto [tx, rx] = chan::unbounded<JobResult<std::optional<RgbaImage>>>();
  auto shared = std::make_shared<HealInputs>(std::move(inputs));
  const RgbaImage clear{static_cast<int>(shared->width), static_cast<int>(shared->height),
                        std::vector<uint8_t>(shared->width * shared->height * 4, 0)};
  auto started = spawn_background(ThreadSpec{"grid-heal", 2u << 20, 10}, [tx = std::move(tx), repaint, shared] {
    tx.send(JobResult<std::optional<RgbaImage>>(std::in_place_index<0>, heal_patch_image(std::move(*shared))));
    repaint();
  });
  if (!started.ok()) {
    OSTREL_WARN("ostrel", "[dust] the grid's repair runs in the window: {}", started.error().message);
    std::optional<RgbaImage> patch = heal_patch_image(std::move(*shared));
    if (!patch) return {};
    return textures.queue_upload(name, std::move(*patch), TextureRegistry::Filter::linear);
  }
  TextureHandle stand_in = textures.queue_upload(name, clear, TextureRegistry::Filter::linear);
  PendingHeal& pending = pending_heals()[{&textures, name}];
  pending.registry = textures.weak_from_this();
  pending.generation = stand_in.generation();
  pending.job = HealJob{};
  pending.job.rx = std::move(rx);
  return stand_in;
}

bool take_heal_patches(RollSession& roll, TextureRegistry& textures) {
  auto& pending = pending_heals();
  // Repairs for registries that are gone, or whose stand-in is gone with
  // its overlay, are dropped.
  std::erase_if(pending, [&](const auto& p) {
    return p.second.registry.expired() || (p.first.first == &textures && !textures.info(p.first.second));
  });
  bool running = false;
  for (auto& [frame, entry] : grid_work(roll).overlay_cache) {
    if (!entry.heal_patch) continue;
    const auto it = pending.find({&textures, entry.heal_patch.name()});
    if (it == pending.end() || it->second.registry.lock().get() != &textures ||
        it->second.generation != entry.heal_patch.generation())
      continue;
    HealJob& job = it->second.job;
    poll_job(job);
    if (job.running()) {
      running = true;
      continue;
    }
    std::optional<RgbaImage>* patch = job.outcome ? std::get_if<0>(&*job.outcome) : nullptr;
    if (patch != nullptr && patch->has_value()) {
      entry.heal_patch =
          textures.queue_upload(entry.heal_patch.name(), std::move(**patch), TextureRegistry::Filter::linear);
    } else {
      entry.heal_patch = {};
    }
    pending.erase(it);
  }
  return running;
}

}  // namespace ostrel::gui
