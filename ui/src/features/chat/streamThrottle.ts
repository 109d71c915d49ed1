// Streamed text reaches the panel at most once per interval: the first piece at once, later ones
// when the interval has passed, and the latest always, so nothing waits for a timer needlessly.
export class StreamThrottle {
  private latest = '';
  private shownAt = -Infinity;
  private timer?: ReturnType<typeof setTimeout>;

  constructor(
    private readonly show: (text: string) => void,
    private readonly intervalMs = 50,
    private readonly now: () => number = () => Date.now(),
  ) {}

  push(text: string): void {
    this.latest = text;
    if (this.timer) return;
    const wait = this.shownAt + this.intervalMs - this.now();
    if (wait <= 0) this.flush();
    else this.timer = setTimeout(() => this.flush(), wait);
  }

  // Drops a pending piece (the round ended and its text is shown otherwise).
  cancel(): void {
    clearTimeout(this.timer);
    this.timer = undefined;
  }

  private flush(): void {
    this.timer = undefined;
    this.shownAt = this.now();
    this.show(this.latest);
  }
}
