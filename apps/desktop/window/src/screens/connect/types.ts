// What the hosting and joining commands answer, as far as these screens read it.

export interface Offer {
  decision: string;
  name: string;
  candidates: number;
}

export interface AtTheDesk {
  decision: string;
  layer: string;
  id: string;
  identity: string;
  kind: string;
  holding: number;
  answered: number;
}

export interface Pending {
  request: string;
  decision: string;
  judge: { id: string; identity: string; kind: string; senses: string[]; concurrency: number };
  digits: string;
  waiting: number;
}

export interface HostingStatus {
  code: string | null;
  expires: number | null;
  port: number | null;
  address: string | null;
  advertised: boolean;
  handle: string | null;
  offers: Offer[];
  judges: AtTheDesk[];
  requests: Pending[];
}

export const EMPTY_STATUS: HostingStatus = {
  code: null,
  expires: null,
  port: null,
  address: null,
  advertised: false,
  handle: null,
  offers: [],
  judges: [],
  requests: [],
};

export interface McpSetup {
  command: string;
  env: Record<string, string>;
}

export interface Where {
  host: string;
  port: number;
}

export interface Found {
  listening: boolean;
  hosts: { id: string; at: Where }[];
}

export interface Confirming {
  digits: string;
  decision?: string;
  at?: Where;
}

export interface Joined {
  at: Where;
  decision: string;
  withheld: string[];
  criterion: string;
  criterion_version: number;
}

export interface Admitted {
  state: string;
  joined?: Joined;
}

export interface Material {
  called: string;
  key: string;
  sense: string;
  size: number;
  source: string | null;
  already_held: boolean;
  on_open: boolean;
  runs: boolean;
}

export interface Sided {
  candidate: string;
  body: unknown;
  material: Material[];
}

export interface WaitStanding {
  settled: number;
  unknown: number;
  conflicts: number;
  goal_met: boolean;
}

export interface Comparison {
  state: 'comparison';
  lease: string;
  criterion: string;
  criterion_version: number;
  slice: string[];
  left: Sided;
  right: Sided;
  fetched: number;
  from_peers: number;
}

export interface Wait {
  state: 'wait';
  because: string;
  standing: WaitStanding | null;
}

export type Next = Comparison | Wait;
