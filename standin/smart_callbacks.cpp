// Pre-render and smart-render callbacks: checkout_layer declares a checkout,
// checkout_layer_pixels and checkin_layer_pixels serve it, checkout_output
// lends the output.
#include <algorithm>

#include "standin/host_impl.h"

namespace standin {
namespace {

// Rectangles that do not meet give an empty one, never a negative size. {0, 0, 10, 10} and {20, 0,
// 30, 10} first give left 20 and right 10, then right is raised to 20.
PF_LRect intersect(const PF_LRect& a, const PF_LRect& b) {
  PF_LRect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
             std::min(a.bottom, b.bottom)};
  if (r.right < r.left) r.right = r.left;
  if (r.bottom < r.top) r.bottom = r.top;
  return r;
}

// Makes no pixels. It answers with rectangles and stores a declaration, from which
// checkoutLayerPixels later builds the world for the same checkout_id.
PF_Err PF_CALL checkoutLayer(PF_ProgPtr ref, PF_ParamIndex index, A_long checkout_id,
                             const PF_RenderRequest* req, A_long what_time, A_long time_step,
                             A_u_long time_scale, PF_CheckoutResult* result) {
  Command::Impl* c = commandOf(ref);
  return serve(
      Op::CheckoutLayer, c,
      [&](Call& call) {
        call.index = index;
        call.checkoutId = checkout_id;
        call.time = what_time;
        call.timeStep = time_step;
        call.timeScale = time_scale;
        if (req != nullptr) call.request = *req;
      },
      [&](Call& call, const Hit&) -> PF_Err {
        if (req == nullptr || result == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
        bool wholeLayer = false;
        {
          Host::Impl& h = c->h;
          // The lock covers the index, the control's type and the behaviour lookup. The answer is
          // kept in wholeLayer so that the rest can run without the lock.
          std::lock_guard lock(h.mu);
          if (index < 0 || static_cast<std::size_t>(index) >= h.controls.size() ||
              h.controls[static_cast<std::size_t>(index)].def.param_type != PF_Param_LAYER) {
            return PF_Err_INVALID_INDEX;
          }
          wholeLayer = h.behaviourLocked(Fault::Kind::WholeLayer) != nullptr;
        }
        const PF_LRect layer = c->layerRect();
        // With a 100x80 layer at the origin, a request of {-10, 0, 50, 200} yields {0, 0, 50, 80}.
        // Under the WholeLayer behaviour the request does not matter and the full layer is
        // returned.
        const PF_LRect rect = wholeLayer ? layer : intersect(req->rect, layer);
        *result = PF_CheckoutResult{};
        result->result_rect = rect;
        result->max_result_rect = layer;
        result->par = c->settings.pixelAspect;
        Checkout decl{index, checkout_id, *req, what_time, time_step, time_scale, rect};
        // Each id has at most one declaration: declaring it again replaces the earlier one, so the
        // latest time and rectangle apply.
        auto same = std::find_if(c->checkouts.begin(), c->checkouts.end(),
                                 [&](const Checkout& k) { return k.id == checkout_id; });
        if (same != c->checkouts.end()) {
          *same = decl;
        } else {
          c->checkouts.push_back(decl);
        }
        call.rect = rect;
        call.rect2 = layer;
        return PF_Err_NONE;
      });
}

// Serves only ids that checkoutLayer has declared; any other id is refused and *pixels is left
// untouched.
PF_Err PF_CALL checkoutLayerPixels(PF_ProgPtr ref, A_long checkout_id, PF_EffectWorld** pixels) {
  Command::Impl* c = commandOf(ref);
  return serve(
      Op::CheckoutLayerPixels, c, [&](Call& call) { call.checkoutId = checkout_id; },
      [&](Call& call, const Hit& hit) -> PF_Err {
        if (pixels == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
        auto decl = std::find_if(c->checkouts.begin(), c->checkouts.end(),
                                 [&](const Checkout& k) { return k.id == checkout_id; });
        if (decl == c->checkouts.end()) return PF_Err_BAD_CALLBACK_PARAM;
        // The effect gets a null world together with PF_Err_NONE. The checkout is still counted
        // below, so a checkin is still due.
        if (hit.noWorld) {
          *pixels = nullptr;
        } else {
          // The world is made at the first checkout of an id and kept under that id. Later
          // checkouts return the same pointer without rendering the layer again.
          auto& world = c->pixelWorlds[checkout_id];
          if (!world) {
            world =
                c->layerWorld(c->frameAt(decl->time, decl->timeStep, decl->timeScale), decl->rect);
          }
          *pixels = &world->pf();
          call.data = world->data();
          call.rect = worldRect(world->pf());
        }
        // Two counts rise together: pixelsOut decides whether a checkin is accepted, and the
        // ledger keeps the balance. checkinLayerPixels must lower both.
        ++c->pixelsOut[checkout_id];
        book(*c, [&](Ledger& l) { ++l.pixels[checkout_id]; });
        return PF_Err_NONE;
      });
}

// Lowers the counts but leaves the world in pixelWorlds, so a later checkout of the same id finds
// the same pixels.
PF_Err PF_CALL checkinLayerPixels(PF_ProgPtr ref, A_long checkout_id) {
  Command::Impl* c = commandOf(ref);
  return serve(
      Op::CheckinLayerPixels, c, [&](Call& call) { call.checkoutId = checkout_id; },
      [&](Call&, const Hit&) -> PF_Err {
        // An id that was never checked out gets a fresh count of zero here and so falls into the
        // stray branch.
        auto& out = c->pixelsOut[checkout_id];
        if (out <= 0) {
          book(*c, [](Ledger& l) { ++l.strayPixelCheckins; });
          return PF_Err_BAD_CALLBACK_PARAM;
        }
        --out;
        book(*c, [&](Ledger& l) { --l.pixels[checkout_id]; });
        return PF_Err_NONE;
      });
}

// Lends the command's output without any count, so there is nothing to check in. The result is
// null with PF_Err_NONE when the command has no output or the hit asks for no world.
PF_Err PF_CALL checkoutOutput(PF_ProgPtr ref, PF_EffectWorld** output) {
  Command::Impl* c = commandOf(ref);
  return serve(
      Op::CheckoutOutput, c, [](Call&) {},
      [&](Call& call, const Hit& hit) -> PF_Err {
        if (output == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
        *output = hit.noWorld || c->output == nullptr ? nullptr : &c->output->pf();
        if (*output != nullptr) {
          call.data = (*output)->data;
          call.rect = worldRect(**output);
        }
        return PF_Err_NONE;
      });
}

}  // namespace

const PF_PreRenderCallbacks& preRenderCallbacks() {
  static const PF_PreRenderCallbacks kTable = [] {
    PF_PreRenderCallbacks t{};
    t.checkout_layer = &checkoutLayer;
    return t;
  }();
  return kTable;
}

const PF_SmartRenderCallbacks& smartRenderCallbacks() {
  // Filled by position, so the order must follow the members of PF_SmartRenderCallbacks.
  static const PF_SmartRenderCallbacks kTable{&checkoutLayerPixels, &checkinLayerPixels,
                                              &checkoutOutput};
  return kTable;
}

}  // namespace standin
