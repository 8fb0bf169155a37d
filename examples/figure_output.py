"""Where the examples write their figures.

Into the working directory by default, or into --out DIR (made if missing); --plot NAME names the
file there ('none': no figure). Only --docs writes into the source tree: it redraws the figure the
documentation shows, docs/NAME, and so takes the example's default settings only.
"""
import os

DOCS = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "docs")


def add_figure_options(parser, figure):
    """--plot, --out and --docs for an example whose figure is `figure` (e.g. "inversion.png")."""
    parser.set_defaults(figure_name=figure)
    parser.add_argument("--plot", default=figure, metavar="NAME",
                        help=f"the figure's file name, or 'none' (default {figure})")
    parser.add_argument("--out", default=".", metavar="DIR",
                        help="directory the figure is written in (default: the working directory)")
    parser.add_argument("--docs", action="store_true",
                        help=f"redraw the documentation's figure docs/{figure} of the source tree, "
                             "with the default settings (no other option)")


def figure_path(parser, args):
    """The path of the figure to write, or None for --plot none; with --docs, docs/FIGURE, and a
    usage error (exit 2) for any other option given with it."""
    if args.docs:
        defaults = vars(parser.parse_args([]))
        changed = [k for k, v in vars(args).items() if k != "docs" and v != defaults[k]]
        if changed:
            parser.error("--docs redraws the documentation's figure with the default settings; "
                         "drop --" + ", --".join(k.replace("_", "-") for k in changed))
        return os.path.join(DOCS, args.figure_name)
    if args.plot == "none":
        return None
    os.makedirs(args.out, exist_ok=True)
    return os.path.join(args.out, args.plot)
