<?xml version="1.0" encoding="UTF-8"?>
<!-- The array list with enclosure support at the older interface levels. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:import href="en_arrman.xsl"/>
</xsl:stylesheet>
