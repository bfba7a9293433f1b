// A finished run made through the real commands, for checks that start from a History entry.
import { join } from "node:path";

/** Makes one transition through the commands, as a finished run would, and records it. */
export async function makeHistoryEntry(host, token, clipsDir) {
  const clipA = join(clipsDir, "a.png");
  const clipB = join(clipsDir, "b.png");
  const outputDir = `${clipsDir}/gen_transition_e2e`;
  const frames = await host.invoke("extract_frames", { clipA, clipB, outputDir });
  const [first, last] = await Promise.all([
    host.invoke("server_upload_frame", {
      authToken: token,
      frameBase64: frames.first_frame_base64,
    }),
    host.invoke("server_upload_frame", { authToken: token, frameBase64: frames.last_frame_base64 }),
  ]);
  let reply = await host.invoke("server_generate", {
    authToken: token,
    request: {
      model: "balanced",
      first_frame_base64: first,
      last_frame_base64: last,
      prompt: "Smooth cinematic transition between scenes",
      duration: "5",
      aspect_ratio: "16:9",
    },
  });
  for (let round = 0; !(reply.status === "completed" && reply.video_url); round += 1) {
    if (reply.status === "failed" || round > 120)
      throw new Error(`generation: ${JSON.stringify(reply)}`);
    await new Promise((done) => setTimeout(done, 500));
    reply = await host.invoke("server_poll", {
      authToken: token,
      generationId: reply.generation_id,
    });
  }
  const videoPath = `${outputDir}/transition_balanced.mp4`;
  const size = await host.invoke("download_video", { url: reply.video_url, outputPath: videoPath });
  const entry = {
    id: "e2e-entry",
    timestamp: new Date().toISOString(),
    clipA,
    clipB,
    models: ["balanced"],
    prompt: "",
    duration: "5",
    outputDir,
    results: [
      {
        model: "balanced",
        videoPath,
        videoUrl: reply.video_url,
        elapsedSeconds: 7.5,
        sizeMb: parseFloat(size),
      },
    ],
    upscaled: [],
  };
  await host.invoke("save_history", { entries: [entry] });
  return entry;
}
