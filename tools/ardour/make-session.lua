-- An Ardour 7 session with one stereo track and Reelmirage on it, made
-- without a window, and what Ardour's plug-in list says of Reelmirage (its
-- name and category, the one its plug-in selector searches).
--
--   REELMIRAGE_SESSION=DIR LV2_PATH=$PWD/build/lv2:/usr/lib/lv2 ardour7-lua tools/ardour/make-session.lua
--
-- The session is DIR/reelmirage.ardour; open it with `ardour DIR/reelmirage.ardour` (JACK running), and
-- double-click "Reelmirage" in the track's mixer strip for the plug-in window.
local dir = os.getenv("REELMIRAGE_SESSION")
assert(dir, "set REELMIRAGE_SESSION to the folder for the new session")
AudioEngine:set_backend("None (Dummy)", "", "")
AudioEngine:start(false)
local s = create_session(dir, "reelmirage", 48000)
assert(s, "no session")
local tl = s:new_audio_track(2, 2, nil, 1, "Echo", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
local track = tl:front()
local p = ARDOUR.LuaAPI.new_plugin(s, "urn:wirekiln:Reelmirage", ARDOUR.PluginType.LV2, "")
assert(not p:isnil(), "Ardour does not find urn:wirekiln:Reelmirage (LV2_PATH?)")
track:add_processor_by_index(p, 0, nil, true)
for x in ARDOUR.LuaAPI.list_plugins():iter() do
  if x.unique_id == "urn:wirekiln:Reelmirage" then
    print("found: " .. x.name .. " (" .. x.unique_id .. "), category " .. x.category)
  end
end
s:save_state("")
close_session()
